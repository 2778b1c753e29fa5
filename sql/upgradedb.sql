-- The schema of the database. upgradedb() brings any database to the current
-- schema: every statement is guarded (IF NOT EXISTS, constraints added only
-- when missing), so running it on an up-to-date database changes nothing, and
-- running it on an older one adds what is missing without touching the data.
-- The directory tables are the business of upgradedb_annuaire().

-- Adds the primary key (named <table>_pkey) when the table has none. Rows that
-- already break the key leave the table without it and raise a warning: an old
-- database must still open.
CREATE OR REPLACE FUNCTION zel_primarykey(tbl text, VARIADIC cols text[])
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
    sch text := zel_schema();
    rel regclass := to_regclass(format('%I.%I', sch, tbl));
BEGIN
    IF EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = rel AND contype = 'p') THEN
        RETURN;
    END IF;
    -- The column list is made of identifiers each quoted by format('%I').
    EXECUTE format('ALTER TABLE %I.%I ADD CONSTRAINT %I PRIMARY KEY (%s)', sch, tbl, tbl || '_pkey',
                   (SELECT string_agg(format('%I', c), ', ') FROM unnest(cols) AS c));
EXCEPTION
    WHEN unique_violation OR not_null_violation THEN
        RAISE WARNING 'upgradedb: % n''a pas de clé primaire (%)', tbl, SQLERRM;
END
$$;

-- Adds a unique key by name when missing; duplicates already stored leave it
-- out with a warning.
CREATE OR REPLACE FUNCTION zel_unique(tbl text, cname text, VARIADIC cols text[])
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
    sch text := zel_schema();
    rel regclass := to_regclass(format('%I.%I', sch, tbl));
BEGIN
    IF EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = rel AND conname = cname) THEN
        RETURN;
    END IF;
    EXECUTE format('ALTER TABLE %I.%I ADD CONSTRAINT %I UNIQUE (%s)', sch, tbl, cname,
                   (SELECT string_agg(format('%I', c), ', ') FROM unnest(cols) AS c));
EXCEPTION
    WHEN unique_violation THEN
        RAISE WARNING 'upgradedb: clé unique % absente (%)', cname, SQLERRM;
END
$$;

-- Adds a foreign key by name when missing. ondelete is one of CASCADE,
-- SET NULL or NO ACTION. When stored rows already point nowhere, the key is
-- added without checking them (NOT VALID): new rows are checked, old data is
-- kept as it is.
CREATE OR REPLACE FUNCTION zel_foreignkey(tbl text, col text, reftbl text, refcol text, ondelete text)
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
    sch text := zel_schema();
    rel regclass := to_regclass(format('%I.%I', sch, tbl));
    cname text := tbl || '_' || col || '_fkey';
    action text;
    stmt text;
BEGIN
    action := CASE upper(ondelete)
                  WHEN 'CASCADE' THEN 'CASCADE'
                  WHEN 'SET NULL' THEN 'SET NULL'
                  WHEN 'NO ACTION' THEN 'NO ACTION'
              END;
    IF action IS NULL THEN
        RAISE EXCEPTION 'zel_foreignkey: action % inconnue', quote_literal(ondelete);
    END IF;
    IF EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = rel AND conname = cname) THEN
        RETURN;
    END IF;
    -- action is one of the three constants above.
    stmt := format('ALTER TABLE %I.%I ADD CONSTRAINT %I FOREIGN KEY (%I) REFERENCES %I.%I (%I) ON DELETE %s',
                   sch, tbl, cname, col, sch, reftbl, refcol, action);
    BEGIN
        EXECUTE stmt;
    EXCEPTION
        WHEN foreign_key_violation THEN
            EXECUTE stmt || ' NOT VALID';
    END;
END
$$;

-- Makes the sequence belong to the key column it feeds, so that
-- pg_get_serial_sequence() finds it (the server-side row copies rely on it)
-- and dropping the table drops it.
CREATE OR REPLACE FUNCTION zel_ownsequence(seq text, tbl text, col text)
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
    sch text := zel_schema();
BEGIN
    IF pg_get_serial_sequence(format('%I.%I', sch, tbl), col) IS NOT NULL THEN
        RETURN;
    END IF;
    EXECUTE format('ALTER SEQUENCE %I.%I OWNED BY %I.%I.%I', sch, seq, sch, tbl, col);
END
$$;

-- Gives the tables, sequences and views of the working schema to the owner
-- role named by myvars.owner, for those the session may hand over (it owns
-- them and belongs to that role). Nothing happens when the variable is not
-- set or names no role; an object that cannot be handed over stays as it is.
CREATE OR REPLACE FUNCTION zel_setowner()
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
    owner_name text := NULLIF(current_setting('myvars.owner', true), '');
    owner_oid oid;
    r record;
BEGIN
    SELECT oid INTO owner_oid FROM pg_roles WHERE rolname = owner_name;
    IF owner_oid IS NULL OR NOT pg_has_role(current_user, owner_oid, 'MEMBER') THEN
        RETURN;
    END IF;
    FOR r IN
        SELECT c.relname, c.relkind
          FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
         WHERE n.nspname = zel_schema() AND c.relkind IN ('r', 'p', 'v', 'm')
           AND c.relowner <> owner_oid AND pg_has_role(current_user, c.relowner, 'MEMBER')
    LOOP
        BEGIN
            -- Owned sequences follow their table. The kind is one of three constants.
            EXECUTE format('ALTER %s %I.%I OWNER TO %I',
                           CASE r.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' ELSE 'TABLE' END,
                           zel_schema(), r.relname, owner_name);
        EXCEPTION
            WHEN insufficient_privilege THEN
                RAISE WARNING 'upgradedb: % reste à son propriétaire (%)', r.relname, SQLERRM;
        END;
    END LOOP;
END
$$;

-- exports.canonicalname is the file name without its folder. The program
-- never writes it (it records only nomfichier), and the CWR numbering reads it.
CREATE OR REPLACE FUNCTION zel_exports_canonicalname()
RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    IF NEW.nomfichier IS NOT NULL THEN
        NEW.canonicalname := regexp_replace(NEW.nomfichier, '^.*[/\\]', '');
    END IF;
    RETURN NEW;
END
$$;

-- A catalogue import writes each rights holder's main line and its territory
-- lines with one marker (tmpmatchparent) and no parent: each territory line
-- takes as parent the main line of its marker, the line of the same work,
-- holder and role without a territory. Lines that already have a parent keep
-- it. One pass per statement, so that a bulk load links all its lines at once.
CREATE OR REPLACE FUNCTION zel_copyrightad_matchparent()
RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    UPDATE copyrightad t
       SET parent = m.idcopyright
      FROM newlines n
      JOIN copyrightad m ON m.tmpmatchparent = n.tmpmatchparent
                        AND m.idoeu = n.idoeu
                        AND m.idad IS NOT DISTINCT FROM n.idad
                        AND m.role IS NOT DISTINCT FROM n.role
                        AND m.idterritoire IS NULL
                        AND m.idcopyright <> n.idcopyright
     WHERE t.idcopyright = n.idcopyright
       AND n.tmpmatchparent IS NOT NULL
       AND n.idterritoire IS NOT NULL
       AND n.parent IS NULL;
    RETURN NULL;
END
$$;

-- A quote or an invoice stored with a date and no number gets the next number
-- of its company and type, written as the company's format says: YYYY, YY and
-- MM become the year and month of the day it is numbered, the first run of #
-- the counter padded to that many digits (never cut); a format without # gets
-- the counter appended, no format gives the counter alone. The counter is kept
-- in uniqueseq and runs per company, type and the text the format gives around
-- it, so a yearly format starts again each year. The series is locked until the
-- transaction ends, so two sessions storing at once never share a number.
CREATE OR REPLACE FUNCTION zel_bmdocs_number()
RETURNS trigger
LANGUAGE plpgsql
AS $$
DECLARE
    fmt text;
    run text;
    prefix text;
    suffix text;
    width integer := 0;
    counter integer;
    digits text;
BEGIN
    IF NEW.datedoc IS NULL OR COALESCE(NEW.number, '') <> '' OR NEW.idsociete IS NULL THEN
        RETURN NEW;
    END IF;
    SELECT CASE NEW.doctype WHEN 'F' THEN s.format_numerofacture
                            WHEN 'D' THEN s.format_numerodevis END
      INTO fmt FROM societes s WHERE s.idsociete = NEW.idsociete;
    fmt := COALESCE(fmt, '');
    fmt := replace(fmt, 'YYYY', to_char(current_date, 'YYYY'));
    fmt := replace(fmt, 'YY', to_char(current_date, 'YY'));
    fmt := replace(fmt, 'MM', to_char(current_date, 'MM'));
    run := substring(fmt FROM '#+');
    IF run IS NULL THEN
        prefix := fmt;
        suffix := '';
    ELSE
        width := length(run);
        prefix := substr(fmt, 1, strpos(fmt, run) - 1);
        suffix := substr(fmt, strpos(fmt, run) + width);
    END IF;
    PERFORM pg_advisory_xact_lock(hashtext('bmdocs.number'),
                                  hashtext(NEW.idsociete::text || '|' || COALESCE(NEW.doctype, '')
                                           || '|' || prefix || '|' || suffix));
    -- Read after the lock: in read committed each statement sees what the
    -- session that held the lock before has committed.
    SELECT COALESCE(max(d.uniqueseq), 0) + 1 INTO counter
      FROM bmdocs d
     WHERE d.idsociete = NEW.idsociete
       AND d.doctype IS NOT DISTINCT FROM NEW.doctype
       AND d.idbmdoc IS DISTINCT FROM NEW.idbmdoc
       AND d.uniqueseq IS NOT NULL
       AND length(d.number) > length(prefix) + length(suffix)
       AND left(d.number, length(prefix)) = prefix
       AND right(d.number, length(suffix)) = suffix
       AND substr(d.number, length(prefix) + 1, length(d.number) - length(prefix) - length(suffix)) ~ '^[0-9]+$';
    digits := counter::text;
    IF width > length(digits) THEN
        digits := lpad(digits, width, '0');
    END IF;
    NEW.uniqueseq := counter;
    NEW.number := prefix || digits || suffix;
    RETURN NEW;
END
$$;

-- oeu.calc_search is the full-text key of a work, kept by the database from
-- its titles, performers, authors, album and codes.
CREATE OR REPLACE FUNCTION zel_oeu_calc_search()
RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    NEW.calc_search := to_tsvector('english'::regconfig,
        concat_ws(' ', NEW.titrelong, NEW.soustitre, NEW.soustitre3, NEW.interprete,
                  NEW.nomauteurs, NEW.fromalbum, NEW.cotage, NEW.cocv));
    RETURN NEW;
END
$$;

-- The comparison key of a title in the title search: accents and ligatures
-- spelt out, only ASCII letters, digits and "%" kept, lower case. The search
-- compares the key of the typed pattern with the stored keys of the titles;
-- IMMUTABLE so that the key of a bound pattern is worked out once, when the
-- statement is planned.
CREATE OR REPLACE FUNCTION titlekey(s text)
RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT lower(onlyasciiandpercent(unaccent(s))) $$;

-- oeu.titlekey and subtitles.titlekey are kept by the database from the title,
-- whatever writes the row (a copy of a row included).
CREATE OR REPLACE FUNCTION zel_oeu_titlekey()
RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    NEW.titlekey := titlekey(NEW.titrelong);
    RETURN NEW;
END
$$;

CREATE OR REPLACE FUNCTION zel_subtitles_titlekey()
RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
    NEW.titlekey := titlekey(NEW.title);
    RETURN NEW;
END
$$;

-- A work's ISWC (oeu.iswc) and a rights holder's IPI number (ad.codeipi) are
-- what the lists, the agreements, the copyright grid and the exports read; the
-- user types them in the codes tabs (codesoeuvres, codesad). The database keeps
-- each column in step with the codes of its type: the main code, else the one
-- typed first; when the last one goes, the column is cleared. A code is kept
-- as it was typed, trimmed: the exports fold its punctuation where the format
-- wants it folded.
-- Brings one owner's column (target.col, the owner's key column being owner) in
-- step with its codes of one kind in the table codes (keyed by codekey).
CREATE OR REPLACE FUNCTION zel_sync_code_column(target text, col text, codes text, owner text, codekey text,
                                                kind text, id integer)
RETURNS void
LANGUAGE plpgsql
AS $$
BEGIN
    EXECUTE format(
        'UPDATE %1$I t SET %2$I = c.code '
        'FROM (SELECT (SELECT btrim(k.code) FROM %3$I k '
        '              WHERE k.%4$I = $1 AND upper(btrim(k.codetype)) = $2 AND COALESCE(btrim(k.code), '''') <> '''' '
        '              ORDER BY k.ismain IS TRUE DESC, k.%5$I LIMIT 1) AS code) c '
        'WHERE t.%4$I = $1 AND t.%2$I IS DISTINCT FROM c.code',
        target, col, codes, owner, codekey)
    USING id, kind;
END
$$;

-- The trigger of both code tables. Its arguments: the code kind, the owner's key
-- column, the owner's table and column, and the code table's key. Only a change
-- that can alter the result brings the owner in step.
CREATE OR REPLACE FUNCTION zel_codes_sync_owner()
RETURNS trigger
LANGUAGE plpgsql
AS $$
DECLARE
    kind text := TG_ARGV[0];
    owner text := TG_ARGV[1];
    o jsonb := CASE WHEN TG_OP <> 'INSERT' THEN to_jsonb(OLD) END;
    n jsonb := CASE WHEN TG_OP <> 'DELETE' THEN to_jsonb(NEW) END;
BEGIN
    IF upper(btrim(o->>'codetype')) = kind THEN
        PERFORM zel_sync_code_column(TG_ARGV[2], TG_ARGV[3], TG_TABLE_NAME, owner, TG_ARGV[4], kind,
                                     (o->>owner)::integer);
    END IF;
    IF upper(btrim(n->>'codetype')) = kind
       AND (o IS NULL OR upper(btrim(o->>'codetype')) IS DISTINCT FROM kind
            OR (n->>owner, n->>'code', n->>'ismain') IS DISTINCT FROM (o->>owner, o->>'code', o->>'ismain')) THEN
        PERFORM zel_sync_code_column(TG_ARGV[2], TG_ARGV[3], TG_TABLE_NAME, owner, TG_ARGV[4], kind,
                                     (n->>owner)::integer);
    END IF;
    RETURN NULL;
END
$$;

-- Widens a varchar column to n characters when it is narrower (a widening
-- keeps every stored value and rewrites nothing).
CREATE OR REPLACE FUNCTION zel_widen_varchar(tbl text, col text, n integer)
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
    sch text := zel_schema();
    cur integer;
BEGIN
    SELECT a.atttypmod - 4 INTO cur
      FROM pg_attribute a
     WHERE a.attrelid = to_regclass(format('%I.%I', sch, tbl))
       AND a.attname = col AND NOT a.attisdropped
       AND a.atttypid = 'varchar'::regtype;
    IF cur IS NOT NULL AND cur >= 0 AND cur < n THEN
        EXECUTE format('ALTER TABLE %I.%I ALTER COLUMN %I TYPE varchar(%s)', sch, tbl, col, n);
    END IF;
END
$$;

-- The currency pairs stored more than once ("USD → EUR ×2, …"), for the
-- warnings of the upgrade and of every statement run while they remain.
CREATE OR REPLACE FUNCTION zel_duplicate_pairs()
RETURNS text
LANGUAGE plpgsql STABLE
AS $$
BEGIN
    RETURN (SELECT string_agg(format('%s → %s ×%s', c, d, n), ', ' ORDER BY c, d)
              FROM (SELECT upper(code) AS c, upper(codedest) AS d, count(*) AS n
                      FROM parites GROUP BY 1, 2 HAVING count(*) > 1) AS dup);
END
$$;

-- The heir links stored more than once ("défunt 11 → héritier 13 ×2, …").
CREATE OR REPLACE FUNCTION zel_duplicate_heirlinks()
RETURNS text
LANGUAGE plpgsql STABLE
AS $$
BEGIN
    RETURN (SELECT string_agg(format('défunt %s → héritier %s ×%s', idaddeceased, idadalive, n), ', '
                              ORDER BY idaddeceased, idadalive)
              FROM (SELECT idaddeceased, idadalive, count(*) AS n
                      FROM deceasedadlinks GROUP BY 1, 2 HAVING count(*) > 1) AS dup);
END
$$;

CREATE OR REPLACE FUNCTION upgradedb()
RETURNS void
LANGUAGE plpgsql
SET client_min_messages = warning
SET search_path = public
AS $upgrade$
DECLARE
    sch text := zel_schema();
    prev_skipaudit text := current_setting('myvars.skipaudit', true);
    code_column record;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = sch) THEN
        RAISE EXCEPTION 'upgradedb: le schéma % n''existe pas', quote_ident(sch);
    END IF;
    -- Unqualified names below are the working schema's; restored on exit.
    PERFORM set_config('search_path', format('%I, public', sch), true);

    -- ad: Rights holders ("acteurs": authors, composers, publishers, sub-publishers, performers,
    -- clients, heirs, groups, templates).
    CREATE SEQUENCE IF NOT EXISTS ad_id_seq;
    CREATE TABLE IF NOT EXISTS ad (
        idad integer NOT NULL DEFAULT nextval('ad_id_seq'));
    PERFORM zel_primarykey('ad', 'idad');
    PERFORM zel_ownsequence('ad_id_seq', 'ad', 'idad');
    ALTER TABLE ad
        ADD COLUMN IF NOT EXISTS actortype integer,
        ADD COLUMN IF NOT EXISTS adresse text,
        ADD COLUMN IF NOT EXISTS anneedeces integer,
        ADD COLUMN IF NOT EXISTS anneenaissance integer,
        ADD COLUMN IF NOT EXISTS avirer_tel1 text,
        ADD COLUMN IF NOT EXISTS bic text,
        ADD COLUMN IF NOT EXISTS bm_codecomptable bigint,
        ADD COLUMN IF NOT EXISTS bm_isinvoiceable boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS bm_vatrate double precision,
        ADD COLUMN IF NOT EXISTS cachersynthese boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS calculatestatements boolean DEFAULT true,
        ADD COLUMN IF NOT EXISTS coad text,
        ADD COLUMN IF NOT EXISTS codecae varchar(11),
        ADD COLUMN IF NOT EXISTS codecle text,
        ADD COLUMN IF NOT EXISTS codeinterne text,
        ADD COLUMN IF NOT EXISTS codeipi text,
        ADD COLUMN IF NOT EXISTS controlled boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS decede boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS decvoirdetail boolean DEFAULT true,
        ADD COLUMN IF NOT EXISTS decvoirresume boolean,
        ADD COLUMN IF NOT EXISTS decvoirtotrub boolean,
        ADD COLUMN IF NOT EXISTS decvoirtottype boolean,
        ADD COLUMN IF NOT EXISTS destinatairepostal text,
        ADD COLUMN IF NOT EXISTS email text,
        ADD COLUMN IF NOT EXISTS enanglais boolean,
        ADD COLUMN IF NOT EXISTS etranger boolean,
        ADD COLUMN IF NOT EXISTS externalname varchar(60),
        ADD COLUMN IF NOT EXISTS fax1 text,
        ADD COLUMN IF NOT EXISTS firstname varchar(60),
        ADD COLUMN IF NOT EXISTS forcedecomptesoc integer,
        ADD COLUMN IF NOT EXISTS gereparkest boolean,
        ADD COLUMN IF NOT EXISTS group_canbeusedforagreements boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS hidepctreceived boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS hidestatementdetail boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS hidesummaryforgroups boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS iban text,
        ADD COLUMN IF NOT EXISTS idactor_template integer,
        ADD COLUMN IF NOT EXISTS idadapayer integer,
        ADD COLUMN IF NOT EXISTS idannuaire_main bigint,
        ADD COLUMN IF NOT EXISTS idclient integer,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS isgroupead boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS isheritier boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS ismajor boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS ispayable boolean DEFAULT true,
        ADD COLUMN IF NOT EXISTS issociete boolean,
        ADD COLUMN IF NOT EXISTS isunknown boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS lastname varchar(60),
        ADD COLUMN IF NOT EXISTS legaldescription text,
        ADD COLUMN IF NOT EXISTS libelledecompte varchar(255),
        ADD COLUMN IF NOT EXISTS messagedecompte text,
        ADD COLUMN IF NOT EXISTS nationalite varchar(2),
        ADD COLUMN IF NOT EXISTS nepaspayer boolean,
        ADD COLUMN IF NOT EXISTS nom varchar(100),
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS numsecu text,
        ADD COLUMN IF NOT EXISTS numtvaintracomm text,
        ADD COLUMN IF NOT EXISTS periodicitedecomptes integer,
        ADD COLUMN IF NOT EXISTS pseudo varchar(100),
        ADD COLUMN IF NOT EXISTS retenuesource double precision,
        ADD COLUMN IF NOT EXISTS retenuesourcedep double precision,
        ADD COLUMN IF NOT EXISTS retenuesourcedrm double precision,
        ADD COLUMN IF NOT EXISTS shortname text,
        ADD COLUMN IF NOT EXISTS showcollectedinsummaries boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS societe text,
        ADD COLUMN IF NOT EXISTS societede text,
        ADD COLUMN IF NOT EXISTS societedr text,
        ADD COLUMN IF NOT EXISTS specialsplit integer DEFAULT 0,
        ADD COLUMN IF NOT EXISTS stmt_alwaysshowmastertotals boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS stmt_codetype text,
        ADD COLUMN IF NOT EXISTS stmt_compactmode boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS stmt_dispenseprecompteagessa boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS stmt_dispenseretenuetva boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS stmt_idsociete_forced integer,
        ADD COLUMN IF NOT EXISTS stmt_internalcode_idthirdparty integer,
        ADD COLUMN IF NOT EXISTS stmt_noautomessages boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS stmt_showfrenchvat boolean DEFAULT true;

    -- agreementcreatorcmos: Collecting societies of the creators of an agreement.
    CREATE SEQUENCE IF NOT EXISTS agreementcreatorcmos_idagreementcreatorcmos_seq;
    CREATE TABLE IF NOT EXISTS agreementcreatorcmos (
        idagreementcreatorcmos integer NOT NULL DEFAULT nextval('agreementcreatorcmos_idagreementcreatorcmos_seq'));
    PERFORM zel_primarykey('agreementcreatorcmos', 'idagreementcreatorcmos');
    PERFORM zel_ownsequence('agreementcreatorcmos_idagreementcreatorcmos_seq', 'agreementcreatorcmos', 'idagreementcreatorcmos');
    ALTER TABLE agreementcreatorcmos
        ADD COLUMN IF NOT EXISTS idagreement integer,
        ADD COLUMN IF NOT EXISTS idsprd integer,
        ADD COLUMN IF NOT EXISTS include boolean DEFAULT true;

    -- agreementpublishers: Publishers linked to an agreement.
    CREATE SEQUENCE IF NOT EXISTS agreementpublishers_idagreementpublisher_seq;
    CREATE TABLE IF NOT EXISTS agreementpublishers (
        idagreementpublisher integer NOT NULL DEFAULT nextval('agreementpublishers_idagreementpublisher_seq'));
    PERFORM zel_primarykey('agreementpublishers', 'idagreementpublisher');
    PERFORM zel_ownsequence('agreementpublishers_idagreementpublisher_seq', 'agreementpublishers', 'idagreementpublisher');
    ALTER TABLE agreementpublishers
        ADD COLUMN IF NOT EXISTS idactor integer,
        ADD COLUMN IF NOT EXISTS idagreement integer;

    -- agreements: Publishing / sub-publishing agreements (contracts), including general agreements
    -- with a collecting society (idtypecontrat 7).
    CREATE SEQUENCE IF NOT EXISTS agreements_idagreement_seq;
    CREATE TABLE IF NOT EXISTS agreements (
        idagreement integer NOT NULL DEFAULT nextval('agreements_idagreement_seq'));
    PERFORM zel_primarykey('agreements', 'idagreement');
    PERFORM zel_ownsequence('agreements_idagreement_seq', 'agreements', 'idagreement');
    ALTER TABLE agreements
        ADD COLUMN IF NOT EXISTS agreementnumber text,
        ADD COLUMN IF NOT EXISTS cancollectcamechshare boolean DEFAULT true,
        ADD COLUMN IF NOT EXISTS codeced varchar(15),
        ADD COLUMN IF NOT EXISTS codecess varchar(15),
        ADD COLUMN IF NOT EXISTS cwr_agreementtype varchar(2) DEFAULT 'PG',
        ADD COLUMN IF NOT EXISTS datemax date,
        ADD COLUMN IF NOT EXISTS datemin date,
        ADD COLUMN IF NOT EXISTS etage integer DEFAULT 1,
        ADD COLUMN IF NOT EXISTS idcountrygroup integer,
        ADD COLUMN IF NOT EXISTS idsociete integer,
        ADD COLUMN IF NOT EXISTS idsprd integer,
        ADD COLUMN IF NOT EXISTS idtypecontrat integer,
        ADD COLUMN IF NOT EXISTS isactive boolean DEFAULT true,
        ADD COLUMN IF NOT EXISTS libelle varchar(200),
        ADD COLUMN IF NOT EXISTS nomced varchar(40),
        ADD COLUMN IF NOT EXISTS nomcess varchar(40),
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS preferredforusa boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS ratiomech double precision DEFAULT 100,
        ADD COLUMN IF NOT EXISTS ratioperf double precision DEFAULT 100,
        ADD COLUMN IF NOT EXISTS ratiosync double precision DEFAULT 100,
        ADD COLUMN IF NOT EXISTS sacemregapi_message varchar(200),
        ADD COLUMN IF NOT EXISTS sacemregapi_requestnumber text,
        ADD COLUMN IF NOT EXISTS sacemregapi_statuscode varchar(2),
        ADD COLUMN IF NOT EXISTS sacemregapi_statusts timestamp,
        ADD COLUMN IF NOT EXISTS sacemregapi_submitts timestamp,
        ADD COLUMN IF NOT EXISTS sharemech double precision,
        ADD COLUMN IF NOT EXISTS shareperf double precision,
        ADD COLUMN IF NOT EXISTS soustitre varchar(40),
        ADD COLUMN IF NOT EXISTS territoire varchar(255);

    -- agreementsactors: Rights holders party to an agreement.
    CREATE SEQUENCE IF NOT EXISTS agreementsactors_idagreementactor_seq;
    CREATE TABLE IF NOT EXISTS agreementsactors (
        idagreementactor integer NOT NULL DEFAULT nextval('agreementsactors_idagreementactor_seq'),
        idagreement integer NOT NULL,
        isassignor boolean NOT NULL);
    PERFORM zel_primarykey('agreementsactors', 'idagreementactor');
    PERFORM zel_ownsequence('agreementsactors_idagreementactor_seq', 'agreementsactors', 'idagreementactor');
    ALTER TABLE agreementsactors
        ADD COLUMN IF NOT EXISTS idactor integer,
        ADD COLUMN IF NOT EXISTS idagreement integer,
        ADD COLUMN IF NOT EXISTS idclient integer,
        ADD COLUMN IF NOT EXISTS isassignor boolean;

    -- agreementsgroups: Group restrictions of an agreement (groups of works it covers).
    CREATE SEQUENCE IF NOT EXISTS agreementsgroups_idagreementgroup_seq;
    CREATE TABLE IF NOT EXISTS agreementsgroups (
        idagreementgroup integer NOT NULL DEFAULT nextval('agreementsgroups_idagreementgroup_seq'));
    PERFORM zel_primarykey('agreementsgroups', 'idagreementgroup');
    PERFORM zel_ownsequence('agreementsgroups_idagreementgroup_seq', 'agreementsgroups', 'idagreementgroup');
    ALTER TABLE agreementsgroups
        ADD COLUMN IF NOT EXISTS idagreement integer,
        ADD COLUMN IF NOT EXISTS idgroupe integer;

    -- autorisations: Legacy authorisations attached to works (only re-pointed by the work merge).
    CREATE TABLE IF NOT EXISTS autorisations (
        idoeu integer);
    ALTER TABLE autorisations
        ADD COLUMN IF NOT EXISTS idoeu integer;

    -- bmactivities: Billing activities.
    CREATE SEQUENCE IF NOT EXISTS bmactivities_idbmactivity_seq;
    CREATE TABLE IF NOT EXISTS bmactivities (
        idbmactivity integer NOT NULL DEFAULT nextval('bmactivities_idbmactivity_seq'));
    PERFORM zel_primarykey('bmactivities', 'idbmactivity');
    PERFORM zel_ownsequence('bmactivities_idbmactivity_seq', 'bmactivities', 'idbmactivity');
    ALTER TABLE bmactivities
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS description varchar(100),
        ADD COLUMN IF NOT EXISTS doctitle varchar(200);

    -- bmactproperties: Default properties of a billing activity (property template).
    CREATE SEQUENCE IF NOT EXISTS bmactproperties_idbmactproperty_seq;
    CREATE TABLE IF NOT EXISTS bmactproperties (
        idbmactproperty integer NOT NULL DEFAULT nextval('bmactproperties_idbmactproperty_seq'));
    PERFORM zel_primarykey('bmactproperties', 'idbmactproperty');
    PERFORM zel_ownsequence('bmactproperties_idbmactproperty_seq', 'bmactproperties', 'idbmactproperty');
    ALTER TABLE bmactproperties
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS description varchar(100),
        ADD COLUMN IF NOT EXISTS idbmactivity integer,
        ADD COLUMN IF NOT EXISTS listname varchar(40),
        ADD COLUMN IF NOT EXISTS sortorder integer;

    -- bmacttemplates: Document templates of a billing activity.
    CREATE SEQUENCE IF NOT EXISTS bmacttemplates_idbmacttemplate_seq;
    CREATE TABLE IF NOT EXISTS bmacttemplates (
        idbmacttemplate integer NOT NULL DEFAULT nextval('bmacttemplates_idbmacttemplate_seq'));
    PERFORM zel_primarykey('bmacttemplates', 'idbmacttemplate');
    PERFORM zel_ownsequence('bmacttemplates_idbmacttemplate_seq', 'bmacttemplates', 'idbmacttemplate');
    ALTER TABLE bmacttemplates
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS idbmactivity integer,
        ADD COLUMN IF NOT EXISTS iddocumenttemplate integer;

    -- bmdocitem: Items (works) of a quote or invoice.
    CREATE SEQUENCE IF NOT EXISTS bmdocitem_idbmdocitem_seq;
    CREATE TABLE IF NOT EXISTS bmdocitem (
        idbmdocitem integer NOT NULL DEFAULT nextval('bmdocitem_idbmdocitem_seq'),
        idbmdoc integer NOT NULL);
    PERFORM zel_primarykey('bmdocitem', 'idbmdocitem');
    PERFORM zel_ownsequence('bmdocitem_idbmdocitem_seq', 'bmdocitem', 'idbmdocitem');
    ALTER TABLE bmdocitem
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS duration integer,
        ADD COLUMN IF NOT EXISTS idbmdoc integer,
        ADD COLUMN IF NOT EXISTS idcodeoeuvre integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS oldsongref varchar(200),
        ADD COLUMN IF NOT EXISTS price double precision,
        ADD COLUMN IF NOT EXISTS unitprice double precision,
        ADD COLUMN IF NOT EXISTS units integer;

    -- bmdocs: Quotes and invoices (business management documents).
    CREATE SEQUENCE IF NOT EXISTS bmdocs_idbmdoc_seq;
    CREATE TABLE IF NOT EXISTS bmdocs (
        idbmdoc integer NOT NULL DEFAULT nextval('bmdocs_idbmdoc_seq'),
        idsociete integer NOT NULL);
    PERFORM zel_primarykey('bmdocs', 'idbmdoc');
    PERFORM zel_ownsequence('bmdocs_idbmdoc_seq', 'bmdocs', 'idbmdoc');
    ALTER TABLE bmdocs
        ADD COLUMN IF NOT EXISTS amountgross double precision,
        ADD COLUMN IF NOT EXISTS amountit double precision,
        ADD COLUMN IF NOT EXISTS amountpaid double precision,
        ADD COLUMN IF NOT EXISTS amountvat double precision,
        ADD COLUMN IF NOT EXISTS attributes text,
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS currency varchar(3),
        ADD COLUMN IF NOT EXISTS currency_rate double precision,
        ADD COLUMN IF NOT EXISTS datedoc date,
        ADD COLUMN IF NOT EXISTS datedue date,
        ADD COLUMN IF NOT EXISTS datepaid date,
        ADD COLUMN IF NOT EXISTS doctype char(1),
        ADD COLUMN IF NOT EXISTS generaterights boolean DEFAULT true,
        ADD COLUMN IF NOT EXISTS hideworks boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idbmactivity integer,
        ADD COLUMN IF NOT EXISTS idbmdocparent integer,
        ADD COLUMN IF NOT EXISTS idsociete integer,
        ADD COLUMN IF NOT EXISTS idtag integer,
        ADD COLUMN IF NOT EXISTS number text,
        ADD COLUMN IF NOT EXISTS oldclientname varchar(100),
        ADD COLUMN IF NOT EXISTS ordernumber varchar(30),
        ADD COLUMN IF NOT EXISTS title varchar(200),
        ADD COLUMN IF NOT EXISTS uniqueseq integer,
        ADD COLUMN IF NOT EXISTS vatrate double precision;

    -- bmdocspayments: Payments received on a quote or invoice.
    CREATE SEQUENCE IF NOT EXISTS bmdocspayments_idbmdocspayment_seq;
    CREATE TABLE IF NOT EXISTS bmdocspayments (
        idbmdocspayment integer NOT NULL DEFAULT nextval('bmdocspayments_idbmdocspayment_seq'));
    PERFORM zel_primarykey('bmdocspayments', 'idbmdocspayment');
    PERFORM zel_ownsequence('bmdocspayments_idbmdocspayment_seq', 'bmdocspayments', 'idbmdocspayment');
    ALTER TABLE bmdocspayments
        ADD COLUMN IF NOT EXISTS amount double precision,
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS datepaid date,
        ADD COLUMN IF NOT EXISTS description varchar(100),
        ADD COLUMN IF NOT EXISTS idbmdoc integer;

    -- bulkdata: Rows of a bulk import: one JSON object per data line of a file.
    CREATE SEQUENCE IF NOT EXISTS bulkdata_idbulkdata_seq;
    CREATE TABLE IF NOT EXISTS bulkdata (
        idbulkdata integer NOT NULL DEFAULT nextval('bulkdata_idbulkdata_seq'));
    PERFORM zel_primarykey('bulkdata', 'idbulkdata');
    PERFORM zel_ownsequence('bulkdata_idbulkdata_seq', 'bulkdata', 'idbulkdata');
    ALTER TABLE bulkdata
        ADD COLUMN IF NOT EXISTS data text,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS rownumber integer;

    -- calculations: One row per statement calculation run (advisory lock between users).
    CREATE SEQUENCE IF NOT EXISTS calculations_idcalculation_seq;
    CREATE TABLE IF NOT EXISTS calculations (
        idcalculation integer NOT NULL DEFAULT nextval('calculations_idcalculation_seq'));
    PERFORM zel_primarykey('calculations', 'idcalculation');
    PERFORM zel_ownsequence('calculations_idcalculation_seq', 'calculations', 'idcalculation');
    ALTER TABLE calculations
        ADD COLUMN IF NOT EXISTS interrupt_username text,
        ADD COLUMN IF NOT EXISTS params text,
        ADD COLUMN IF NOT EXISTS reason text,
        ADD COLUMN IF NOT EXISTS started timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS stopped timestamp,
        ADD COLUMN IF NOT EXISTS username text;

    -- catexp_debug: Messages of the server's catalogue-export code (errors, warnings, information) for
    -- the last run.
    CREATE SEQUENCE IF NOT EXISTS catexp_debug_idcatexpdebug_seq;
    CREATE TABLE IF NOT EXISTS catexp_debug (
        idcatexpdebug integer NOT NULL DEFAULT nextval('catexp_debug_idcatexpdebug_seq'));
    PERFORM zel_primarykey('catexp_debug', 'idcatexpdebug');
    PERFORM zel_ownsequence('catexp_debug_idcatexpdebug_seq', 'catexp_debug', 'idcatexpdebug');
    ALTER TABLE catexp_debug
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS lettrage text,
        ADD COLUMN IF NOT EXISTS message text,
        ADD COLUMN IF NOT EXISTS severity char(1),
        ADD COLUMN IF NOT EXISTS step text;

    -- clients: Clients (invoicing / groups of rights holders for statements).
    CREATE SEQUENCE IF NOT EXISTS clients_idclient_seq;
    CREATE TABLE IF NOT EXISTS clients (
        idclient integer NOT NULL DEFAULT nextval('clients_idclient_seq'),
        name varchar(200) NOT NULL);
    PERFORM zel_primarykey('clients', 'idclient');
    PERFORM zel_ownsequence('clients_idclient_seq', 'clients', 'idclient');
    ALTER TABLE clients
        ADD COLUMN IF NOT EXISTS idsociete integer,
        ADD COLUMN IF NOT EXISTS is_us boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS name varchar(200);

    -- codes: Matching memory of supplier codes; rows with codetype 'T' map a supplier songbook title
    -- to a songbook group.
    CREATE TABLE IF NOT EXISTS codes (
        codetype text);
    ALTER TABLE codes
        ADD COLUMN IF NOT EXISTS codetype text,
        ADD COLUMN IF NOT EXISTS idgroupe integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS title text;

    -- codesad: Codes of a rights holder (IPI, society codes...).
    CREATE SEQUENCE IF NOT EXISTS codesad_id_seq;
    CREATE TABLE IF NOT EXISTS codesad (
        idcodead integer NOT NULL DEFAULT nextval('codesad_id_seq'));
    PERFORM zel_primarykey('codesad', 'idcodead');
    PERFORM zel_ownsequence('codesad_id_seq', 'codesad', 'idcodead');
    ALTER TABLE codesad
        ADD COLUMN IF NOT EXISTS code varchar(20),
        ADD COLUMN IF NOT EXISTS codetype varchar(10),
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS ismain boolean DEFAULT false;

    -- codesmarques: Label (brand) codes of producers.
    CREATE TABLE IF NOT EXISTS codesmarques (
        codemarque text NOT NULL,
        codeprod text NOT NULL);
    PERFORM zel_primarykey('codesmarques', 'codeprod', 'codemarque');
    ALTER TABLE codesmarques
        ADD COLUMN IF NOT EXISTS codemarque text,
        ADD COLUMN IF NOT EXISTS codeprod text,
        ADD COLUMN IF NOT EXISTS nommarque text,
        ADD COLUMN IF NOT EXISTS nomprod text;

    -- codesoeuvres: Codes of a work (ISRC, ISWC, society codes...), with recording data for ISRC rows.
    CREATE SEQUENCE IF NOT EXISTS codesoeuvres_id_seq;
    CREATE TABLE IF NOT EXISTS codesoeuvres (
        idcodeoeuvre integer NOT NULL DEFAULT nextval('codesoeuvres_id_seq'),
        codetype text NOT NULL);
    PERFORM zel_primarykey('codesoeuvres', 'idcodeoeuvre');
    PERFORM zel_ownsequence('codesoeuvres_id_seq', 'codesoeuvres', 'idcodeoeuvre');
    ALTER TABLE codesoeuvres
        ADD COLUMN IF NOT EXISTS additionalinfo jsonb,
        ADD COLUMN IF NOT EXISTS albumref varchar(30),
        ADD COLUMN IF NOT EXISTS albumtitle varchar(80),
        ADD COLUMN IF NOT EXISTS anneefix integer,
        ADD COLUMN IF NOT EXISTS auteur varchar(50),
        ADD COLUMN IF NOT EXISTS code varchar(50),
        ADD COLUMN IF NOT EXISTS codetempo text,
        ADD COLUMN IF NOT EXISTS codetype text,
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS duree integer,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS interprete varchar(80),
        ADD COLUMN IF NOT EXISTS ismain boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS label varchar(50),
        ADD COLUMN IF NOT EXISTS numpiste integer,
        ADD COLUMN IF NOT EXISTS releasedate date,
        ADD COLUMN IF NOT EXISTS signature varchar(10),
        ADD COLUMN IF NOT EXISTS titre varchar(100);

    -- codesproducteurs: Producer codes (disc producers) loaded from a producer/label file.
    CREATE TABLE IF NOT EXISTS codesproducteurs (
        code text NOT NULL);
    PERFORM zel_primarykey('codesproducteurs', 'code');
    ALTER TABLE codesproducteurs
        ADD COLUMN IF NOT EXISTS code text,
        ADD COLUMN IF NOT EXISTS nom text;

    -- config: General settings of the installation: exactly one row.
    CREATE TABLE IF NOT EXISTS config (
        idconfig integer NOT NULL DEFAULT 1);
    PERFORM zel_primarykey('config', 'idconfig');
    ALTER TABLE config
        ADD COLUMN IF NOT EXISTS alreadymigratedtov9 boolean,
        ADD COLUMN IF NOT EXISTS apicontratssacem_login varchar(100),
        ADD COLUMN IF NOT EXISTS apicontratssacem_password varchar(100),
        ADD COLUMN IF NOT EXISTS catexp_claimmechforcreatorsaffiliatedtononmechcmo boolean,
        ADD COLUMN IF NOT EXISTS checkautoupdate boolean,
        ADD COLUMN IF NOT EXISTS coeffdepdrm double precision,
        ADD COLUMN IF NOT EXISTS cotisationagessa double precision,
        ADD COLUMN IF NOT EXISTS decagessa double precision,
        ADD COLUMN IF NOT EXISTS decasscsgi double precision,
        ADD COLUMN IF NOT EXISTS decasscsgni double precision,
        ADD COLUMN IF NOT EXISTS decassrds double precision,
        ADD COLUMN IF NOT EXISTS deccsgi double precision,
        ADD COLUMN IF NOT EXISTS deccsgni double precision,
        ADD COLUMN IF NOT EXISTS decformpro double precision,
        ADD COLUMN IF NOT EXISTS decmasterpreluniquesolidarite double precision,
        ADD COLUMN IF NOT EXISTS decplafondvieillesse double precision,
        ADD COLUMN IF NOT EXISTS decrds double precision,
        ADD COLUMN IF NOT EXISTS decvieillesse double precision,
        ADD COLUMN IF NOT EXISTS drmmini double precision,
        ADD COLUMN IF NOT EXISTS erreurdepdrm double precision,
        ADD COLUMN IF NOT EXISTS gesco_tauxtva double precision,
        ADD COLUMN IF NOT EXISTS hideagessadiffuseur boolean,
        ADD COLUMN IF NOT EXISTS hidebullshitagessadiffuseur boolean,
        ADD COLUMN IF NOT EXISTS lastversiondbupdate varchar(15),
        ADD COLUMN IF NOT EXISTS lettragealpha boolean,
        ADD COLUMN IF NOT EXISTS messagebelowthreshold text,
        ADD COLUMN IF NOT EXISTS messagebelowthreshold_en text,
        ADD COLUMN IF NOT EXISTS messagedebitbalance text,
        ADD COLUMN IF NOT EXISTS messagedebitbalance_en text,
        ADD COLUMN IF NOT EXISTS messagenothingtopay text,
        ADD COLUMN IF NOT EXISTS messagenothingtopay_en text,
        ADD COLUMN IF NOT EXISTS messagepaidcompany text,
        ADD COLUMN IF NOT EXISTS messagepaidcompany_en text,
        ADD COLUMN IF NOT EXISTS messagepaidnotcompany text,
        ADD COLUMN IF NOT EXISTS messagepaidnotcompany_en text,
        ADD COLUMN IF NOT EXISTS modele_provenance varchar(300),
        ADD COLUMN IF NOT EXISTS monnaie varchar(3),
        ADD COLUMN IF NOT EXISTS multidevise boolean,
        ADD COLUMN IF NOT EXISTS path_backup varchar(200),
        ADD COLUMN IF NOT EXISTS path_documents varchar(300),
        ADD COLUMN IF NOT EXISTS path_documenttemplates varchar(300),
        ADD COLUMN IF NOT EXISTS pondererpctrecuparbaseredevance boolean,
        ADD COLUMN IF NOT EXISTS prefixbackup varchar(15),
        ADD COLUMN IF NOT EXISTS stmt_dateformaten varchar(100),
        ADD COLUMN IF NOT EXISTS stmt_dateformatfr varchar(100),
        ADD COLUMN IF NOT EXISTS stmt_hidesummarytotals boolean,
        ADD COLUMN IF NOT EXISTS stmt_storeinsubdirbycompany boolean,
        ADD COLUMN IF NOT EXISTS stmt_threshold_topearner double precision,
        ADD COLUMN IF NOT EXISTS stmt_usesubstatements boolean,
        ADD COLUMN IF NOT EXISTS tauxtva double precision,
        ADD COLUMN IF NOT EXISTS tauxtvareversee double precision,
        ADD COLUMN IF NOT EXISTS zuudi varchar(5);

    -- copyrightad: Copyright lines: the shares of each rights holder in a work (one row per holder,
    -- role and chain).
    CREATE SEQUENCE IF NOT EXISTS copyrightad_id_seq;
    CREATE TABLE IF NOT EXISTS copyrightad (
        idcopyright integer NOT NULL DEFAULT nextval('copyrightad_id_seq'),
        idoeu integer NOT NULL);
    PERFORM zel_primarykey('copyrightad', 'idcopyright');
    PERFORM zel_ownsequence('copyrightad_id_seq', 'copyrightad', 'idcopyright');
    ALTER TABLE copyrightad
        ADD COLUMN IF NOT EXISTS avanceinitiale double precision,
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS droitsreserves boolean,
        ADD COLUMN IF NOT EXISTS ediacompteauteur boolean,
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idagreement integer,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idterritoire integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS iscoedmanager boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS iscontrolled boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS lettrage char(1),
        ADD COLUMN IF NOT EXISTS licences_gerecoed boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS licences_lettrage char(1),
        ADD COLUMN IF NOT EXISTS mechcoll double precision,
        ADD COLUMN IF NOT EXISTS mechowned double precision,
        ADD COLUMN IF NOT EXISTS parent integer,
        ADD COLUMN IF NOT EXISTS perfcoll double precision,
        ADD COLUMN IF NOT EXISTS perfowned double precision,
        ADD COLUMN IF NOT EXISTS qpdepsacem double precision,
        ADD COLUMN IF NOT EXISTS qpdrmsacem double precision,
        ADD COLUMN IF NOT EXISTS qpphonosacem double precision,
        ADD COLUMN IF NOT EXISTS qpspecialsplitrate double precision,
        ADD COLUMN IF NOT EXISTS role varchar(3),
        ADD COLUMN IF NOT EXISTS soused_gerecoed boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS soused_lettrage char(1),
        ADD COLUMN IF NOT EXISTS synccoll double precision,
        ADD COLUMN IF NOT EXISTS syncowned double precision,
        ADD COLUMN IF NOT EXISTS tisn integer,
        ADD COLUMN IF NOT EXISTS tmpmatchparent varchar(50);

    -- correspfamilies: Matching memory: supplier family label -> family of rights, per third party.
    CREATE TABLE IF NOT EXISTS correspfamilies (
        familyofrights_text text);
    ALTER TABLE correspfamilies
        ADD COLUMN IF NOT EXISTS familyofrights_text text,
        ADD COLUMN IF NOT EXISTS idfamilyofrights integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer;

    -- corresppays: Matching memory: supplier country label -> territory, per third party.
    CREATE TABLE IF NOT EXISTS corresppays (
        idterritoire integer);
    ALTER TABLE corresppays
        ADD COLUMN IF NOT EXISTS idterritoire integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS libellepays text;

    -- corresptypesdroits: Matching memory: supplier label of a type of rights -> type of rights, per
    -- third party.
    CREATE TABLE IF NOT EXISTS corresptypesdroits (
        idthirdparty integer);
    ALTER TABLE corresptypesdroits
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS idtypekest integer,
        ADD COLUMN IF NOT EXISTS libelle text,
        ADD COLUMN IF NOT EXISTS token text;

    -- countrygroups: Groups of territories (country groups), used as territories of agreements, third
    -- parties, copyright lines.
    CREATE SEQUENCE IF NOT EXISTS countrygroups_idcountrygroup_seq;
    CREATE TABLE IF NOT EXISTS countrygroups (
        idcountrygroup integer NOT NULL DEFAULT nextval('countrygroups_idcountrygroup_seq'));
    PERFORM zel_primarykey('countrygroups', 'idcountrygroup');
    PERFORM zel_ownsequence('countrygroups_idcountrygroup_seq', 'countrygroups', 'idcountrygroup');
    ALTER TABLE countrygroups
        ADD COLUMN IF NOT EXISTS name varchar(150);

    -- creditsex: Exceptional credits of a rights holder.
    CREATE SEQUENCE IF NOT EXISTS creditsex_id_creditex_seq;
    CREATE TABLE IF NOT EXISTS creditsex (
        id_creditex integer NOT NULL DEFAULT nextval('creditsex_id_creditex_seq'));
    PERFORM zel_primarykey('creditsex', 'id_creditex');
    PERFORM zel_ownsequence('creditsex_id_creditex_seq', 'creditsex', 'id_creditex');
    ALTER TABLE creditsex
        ADD COLUMN IF NOT EXISTS currency varchar(3),
        ADD COLUMN IF NOT EXISTS datecredit date,
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idcredextype integer,
        ADD COLUMN IF NOT EXISTS idsociete integer,
        ADD COLUMN IF NOT EXISTS isnet boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS libelle varchar(60),
        ADD COLUMN IF NOT EXISTS montant double precision;

    -- deceasedadlinks: Heirs of a deceased rights holder with their shares.
    CREATE SEQUENCE IF NOT EXISTS deceasedadlinks_iddeceasedlink_seq;
    CREATE TABLE IF NOT EXISTS deceasedadlinks (
        iddeceasedlink integer NOT NULL DEFAULT nextval('deceasedadlinks_iddeceasedlink_seq'));
    PERFORM zel_primarykey('deceasedadlinks', 'iddeceasedlink');
    PERFORM zel_ownsequence('deceasedadlinks_iddeceasedlink_seq', 'deceasedadlinks', 'iddeceasedlink');
    ALTER TABLE deceasedadlinks
        ADD COLUMN IF NOT EXISTS idadalive integer,
        ADD COLUMN IF NOT EXISTS idaddeceased integer,
        ADD COLUMN IF NOT EXISTS is_heir boolean DEFAULT true,
        ADD COLUMN IF NOT EXISTS share double precision;

    -- disques: Discs (legacy disc file); reference = refprefixe||refsuffixe.
    CREATE SEQUENCE IF NOT EXISTS disques_id_disque_seq;
    CREATE TABLE IF NOT EXISTS disques (
        id_disque integer NOT NULL DEFAULT nextval('disques_id_disque_seq'));
    PERFORM zel_primarykey('disques', 'id_disque');
    PERFORM zel_ownsequence('disques_id_disque_seq', 'disques', 'id_disque');
    ALTER TABLE disques
        ADD COLUMN IF NOT EXISTS artiste text,
        ADD COLUMN IF NOT EXISTS marque text,
        ADD COLUMN IF NOT EXISTS nom text,
        ADD COLUMN IF NOT EXISTS nomprod text,
        ADD COLUMN IF NOT EXISTS refprefixe text,
        ADD COLUMN IF NOT EXISTS refsuffixe text,
        ADD COLUMN IF NOT EXISTS typedesupport text;

    -- documenttemplates: Document templates for document generation (works, groups, tags, quotes,
    -- invoices).
    CREATE SEQUENCE IF NOT EXISTS documenttemplates_iddocumenttemplate_seq;
    CREATE TABLE IF NOT EXISTS documenttemplates (
        iddocumenttemplate integer NOT NULL DEFAULT nextval('documenttemplates_iddocumenttemplate_seq'),
        fileformat varchar(5) DEFAULT 'DOCX' NOT NULL,
        name varchar(200) NOT NULL,
        objecttype char(1) DEFAULT 'W' NOT NULL,
        path varchar(400) NOT NULL);
    PERFORM zel_primarykey('documenttemplates', 'iddocumenttemplate');
    PERFORM zel_ownsequence('documenttemplates_iddocumenttemplate_seq', 'documenttemplates', 'iddocumenttemplate');
    ALTER TABLE documenttemplates
        ADD COLUMN IF NOT EXISTS assemble boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS fileformat varchar(5) DEFAULT 'DOCX',
        ADD COLUMN IF NOT EXISTS name varchar(200),
        ADD COLUMN IF NOT EXISTS objecttype char(1) DEFAULT 'W',
        ADD COLUMN IF NOT EXISTS path varchar(400),
        ADD COLUMN IF NOT EXISTS prefix varchar(30);

    -- doeu: Links of works to discs (legacy).
    CREATE SEQUENCE IF NOT EXISTS doeu_iddoeu_seq;
    CREATE TABLE IF NOT EXISTS doeu (
        iddoeu integer NOT NULL DEFAULT nextval('doeu_iddoeu_seq'));
    PERFORM zel_primarykey('doeu', 'iddoeu');
    PERFORM zel_ownsequence('doeu_iddoeu_seq', 'doeu', 'iddoeu');
    ALTER TABLE doeu
        ADD COLUMN IF NOT EXISTS id_disque integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS refprefixe text,
        ADD COLUMN IF NOT EXISTS refsuffixe text;

    -- droitsdirects: Direct rights of older DDIRECTS imports (no writer in this system).
    CREATE TABLE IF NOT EXISTS droitsdirects (
        idimport integer);
    ALTER TABLE droitsdirects
        ADD COLUMN IF NOT EXISTS idimport integer;

    -- dyncondfields: Clauses of a dynamic condition (same field: OR; different fields: AND).
    CREATE SEQUENCE IF NOT EXISTS dyncondfields_iddyncondfield_seq;
    CREATE TABLE IF NOT EXISTS dyncondfields (
        iddyncondfield integer NOT NULL DEFAULT nextval('dyncondfields_iddyncondfield_seq'),
        iddyncondition integer NOT NULL);
    PERFORM zel_primarykey('dyncondfields', 'iddyncondfield');
    PERFORM zel_ownsequence('dyncondfields_iddyncondfield_seq', 'dyncondfields', 'iddyncondfield');
    ALTER TABLE dyncondfields
        ADD COLUMN IF NOT EXISTS condop text,
        ADD COLUMN IF NOT EXISTS fieldname text,
        ADD COLUMN IF NOT EXISTS iddyncondition integer,
        ADD COLUMN IF NOT EXISTS joinfield text,
        ADD COLUMN IF NOT EXISTS jointofield text,
        ADD COLUMN IF NOT EXISTS jointotable text,
        ADD COLUMN IF NOT EXISTS nullvalue text,
        ADD COLUMN IF NOT EXISTS value1 text,
        ADD COLUMN IF NOT EXISTS value2 text;

    -- dynconditions: Dynamic conditions on rights lines (named sets of clauses), referred to by
    -- royaltiesad.iddyncondition, the rights list and the rights import.
    CREATE SEQUENCE IF NOT EXISTS dynconditions_iddyncondition_seq;
    CREATE TABLE IF NOT EXISTS dynconditions (
        iddyncondition integer NOT NULL DEFAULT nextval('dynconditions_iddyncondition_seq'));
    PERFORM zel_primarykey('dynconditions', 'iddyncondition');
    PERFORM zel_ownsequence('dynconditions_iddyncondition_seq', 'dynconditions', 'iddyncondition');
    ALTER TABLE dynconditions
        ADD COLUMN IF NOT EXISTS name varchar(200),
        ADD COLUMN IF NOT EXISTS primarykey varchar(200),
        ADD COLUMN IF NOT EXISTS tablename varchar(200);

    -- estimation: One row per statement to issue for a period (filled by calculeestimation; the window
    -- never writes it).
    CREATE TABLE IF NOT EXISTS estimation (
        position bigint NOT NULL);
    PERFORM zel_primarykey('estimation', 'position');
    ALTER TABLE estimation
        ADD COLUMN IF NOT EXISTS agessa double precision,
        ADD COLUMN IF NOT EXISTS apayer double precision,
        ADD COLUMN IF NOT EXISTS areporter double precision,
        ADD COLUMN IF NOT EXISTS assiettewtdep double precision,
        ADD COLUMN IF NOT EXISTS assiettewtdrm double precision,
        ADD COLUMN IF NOT EXISTS assiettewtrest double precision,
        ADD COLUMN IF NOT EXISTS avances double precision,
        ADD COLUMN IF NOT EXISTS clientname text,
        ADD COLUMN IF NOT EXISTS collecte double precision,
        ADD COLUMN IF NOT EXISTS collectepondere double precision,
        ADD COLUMN IF NOT EXISTS cotisationsheritier boolean,
        ADD COLUMN IF NOT EXISTS credex double precision,
        ADD COLUMN IF NOT EXISTS csgi double precision,
        ADD COLUMN IF NOT EXISTS csgimaster double precision,
        ADD COLUMN IF NOT EXISTS csgni double precision,
        ADD COLUMN IF NOT EXISTS csgnimaster double precision,
        ADD COLUMN IF NOT EXISTS date_closingperiod date,
        ADD COLUMN IF NOT EXISTS deductions double precision,
        ADD COLUMN IF NOT EXISTS devise text,
        ADD COLUMN IF NOT EXISTS disablenotifications boolean,
        ADD COLUMN IF NOT EXISTS droits double precision,
        ADD COLUMN IF NOT EXISTS droitsdep double precision,
        ADD COLUMN IF NOT EXISTS droitsdrm double precision,
        ADD COLUMN IF NOT EXISTS droitsmaster double precision,
        ADD COLUMN IF NOT EXISTS email text,
        ADD COLUMN IF NOT EXISTS formpro double precision,
        ADD COLUMN IF NOT EXISTS hasemail boolean,
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idannuaire bigint,
        ADD COLUMN IF NOT EXISTS idannuaires text,
        ADD COLUMN IF NOT EXISTS idannuaires2 text,
        ADD COLUMN IF NOT EXISTS idclient integer,
        ADD COLUMN IF NOT EXISTS idrealm integer,
        ADD COLUMN IF NOT EXISTS idsoc integer,
        ADD COLUMN IF NOT EXISTS iscompany boolean,
        ADD COLUMN IF NOT EXISTS isgroup boolean,
        ADD COLUMN IF NOT EXISTS isheritier boolean,
        ADD COLUMN IF NOT EXISTS ispayable boolean,
        ADD COLUMN IF NOT EXISTS laststatementnet double precision,
        ADD COLUMN IF NOT EXISTS montantdu double precision,
        ADD COLUMN IF NOT EXISTS montantdumaster double precision,
        ADD COLUMN IF NOT EXISTS netpayable double precision,
        ADD COLUMN IF NOT EXISTS newbalance double precision,
        ADD COLUMN IF NOT EXISTS nomad text,
        ADD COLUMN IF NOT EXISTS nomsociete text,
        ADD COLUMN IF NOT EXISTS openingbalance double precision,
        ADD COLUMN IF NOT EXISTS paymentthreshold double precision,
        ADD COLUMN IF NOT EXISTS postponed_gross_master double precision,
        ADD COLUMN IF NOT EXISTS pusmaster double precision,
        ADD COLUMN IF NOT EXISTS rds double precision,
        ADD COLUMN IF NOT EXISTS rdsmaster double precision,
        ADD COLUMN IF NOT EXISTS totpayments double precision,
        ADD COLUMN IF NOT EXISTS tvamoins double precision,
        ADD COLUMN IF NOT EXISTS tvaplus double precision,
        ADD COLUMN IF NOT EXISTS vieillesse double precision,
        ADD COLUMN IF NOT EXISTS wantsenglish boolean,
        ADD COLUMN IF NOT EXISTS witholdingtaxdep double precision,
        ADD COLUMN IF NOT EXISTS witholdingtaxdrm double precision,
        ADD COLUMN IF NOT EXISTS witholdingtaxrest double precision;

    -- exploitations_cine_autorisations: Authorisations granted for a film.
    CREATE SEQUENCE IF NOT EXISTS exploitations_cine_autorisations_id_exploit_cine_autorisation_seq;
    CREATE TABLE IF NOT EXISTS exploitations_cine_autorisations (
        id_exploit_cine_autorisation integer NOT NULL DEFAULT nextval('exploitations_cine_autorisations_id_exploit_cine_autorisation_seq'));
    PERFORM zel_primarykey('exploitations_cine_autorisations', 'id_exploit_cine_autorisation');
    PERFORM zel_ownsequence('exploitations_cine_autorisations_id_exploit_cine_autorisation_seq', 'exploitations_cine_autorisations', 'id_exploit_cine_autorisation');
    ALTER TABLE exploitations_cine_autorisations
        ADD COLUMN IF NOT EXISTS dateautorisation date,
        ADD COLUMN IF NOT EXISTS dureeexploitation text,
        ADD COLUMN IF NOT EXISTS id_exploit_cine_film integer,
        ADD COLUMN IF NOT EXISTS listepassages text,
        ADD COLUMN IF NOT EXISTS nbentrees integer,
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS societe varchar(40),
        ADD COLUMN IF NOT EXISTS territoires varchar(200);

    -- exploitations_cine_films: Films in which works are exploited (cinema exploitations).
    CREATE SEQUENCE IF NOT EXISTS exploitations_cine_films_id_exploit_cine_film_seq;
    CREATE TABLE IF NOT EXISTS exploitations_cine_films (
        id_exploit_cine_film integer NOT NULL DEFAULT nextval('exploitations_cine_films_id_exploit_cine_film_seq'));
    PERFORM zel_primarykey('exploitations_cine_films', 'id_exploit_cine_film');
    PERFORM zel_ownsequence('exploitations_cine_films_id_exploit_cine_film_seq', 'exploitations_cine_films', 'id_exploit_cine_film');
    ALTER TABLE exploitations_cine_films
        ADD COLUMN IF NOT EXISTS codefilmsacem varchar(10),
        ADD COLUMN IF NOT EXISTS datesortie date,
        ADD COLUMN IF NOT EXISTS duree varchar(40),
        ADD COLUMN IF NOT EXISTS genre varchar(10),
        ADD COLUMN IF NOT EXISTS nbentrees integer,
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS producteur varchar(40),
        ADD COLUMN IF NOT EXISTS realisateur varchar(40),
        ADD COLUMN IF NOT EXISTS support varchar(10),
        ADD COLUMN IF NOT EXISTS titre varchar(80);

    -- exploitations_cine_oeuvres: Works used in a film.
    CREATE SEQUENCE IF NOT EXISTS exploitations_cine_oeuvres_id_exploit_cine_oeuvre_seq;
    CREATE TABLE IF NOT EXISTS exploitations_cine_oeuvres (
        id_exploit_cine_oeuvre integer NOT NULL DEFAULT nextval('exploitations_cine_oeuvres_id_exploit_cine_oeuvre_seq'));
    PERFORM zel_primarykey('exploitations_cine_oeuvres', 'id_exploit_cine_oeuvre');
    PERFORM zel_ownsequence('exploitations_cine_oeuvres_id_exploit_cine_oeuvre_seq', 'exploitations_cine_oeuvres', 'id_exploit_cine_oeuvre');
    ALTER TABLE exploitations_cine_oeuvres
        ADD COLUMN IF NOT EXISTS cocv text,
        ADD COLUMN IF NOT EXISTS id_exploit_cine_film integer,
        ADD COLUMN IF NOT EXISTS idoeu integer;

    -- exploitations_pubs: Advertising exploitations of a work.
    CREATE SEQUENCE IF NOT EXISTS exploitations_pubs_id_exploit_pub_seq;
    CREATE TABLE IF NOT EXISTS exploitations_pubs (
        id_exploit_pub integer NOT NULL DEFAULT nextval('exploitations_pubs_id_exploit_pub_seq'));
    PERFORM zel_primarykey('exploitations_pubs', 'id_exploit_pub');
    PERFORM zel_ownsequence('exploitations_pubs_id_exploit_pub_seq', 'exploitations_pubs', 'id_exploit_pub');
    ALTER TABLE exploitations_pubs
        ADD COLUMN IF NOT EXISTS agence varchar(40),
        ADD COLUMN IF NOT EXISTS cocv varchar(10),
        ADD COLUMN IF NOT EXISTS codesarpp varchar(200),
        ADD COLUMN IF NOT EXISTS codesfilms varchar(200),
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS dateautorisation date,
        ADD COLUMN IF NOT EXISTS duree integer,
        ADD COLUMN IF NOT EXISTS editeur varchar(40),
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS media varchar(40),
        ADD COLUMN IF NOT EXISTS montant double precision,
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS periode varchar(40),
        ADD COLUMN IF NOT EXISTS territoires varchar(100),
        ADD COLUMN IF NOT EXISTS titrecampagne varchar(40),
        ADD COLUMN IF NOT EXISTS titrespot varchar(40);

    -- exports: Catalogue exports made (one row per export file).
    CREATE SEQUENCE IF NOT EXISTS exports_numexport_seq;
    CREATE TABLE IF NOT EXISTS exports (
        idexport integer NOT NULL DEFAULT nextval('exports_numexport_seq'));
    PERFORM zel_primarykey('exports', 'idexport');
    PERFORM zel_ownsequence('exports_numexport_seq', 'exports', 'idexport');
    ALTER TABLE exports
        ADD COLUMN IF NOT EXISTS canonicalname text,
        ADD COLUMN IF NOT EXISTS dateexport timestamp,
        ADD COLUMN IF NOT EXISTS format text,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS nomfichier text,
        ADD COLUMN IF NOT EXISTS observations text,
        ADD COLUMN IF NOT EXISTS userdescription text,
        ADD COLUMN IF NOT EXISTS valide boolean;

    -- exports_oeuvres: Works included in a catalogue export.
    CREATE SEQUENCE IF NOT EXISTS exports_oeuvres_idexportoeuvre_seq;
    CREATE TABLE IF NOT EXISTS exports_oeuvres (
        idexportoeuvre integer NOT NULL DEFAULT nextval('exports_oeuvres_idexportoeuvre_seq'));
    PERFORM zel_primarykey('exports_oeuvres', 'idexportoeuvre');
    PERFORM zel_ownsequence('exports_oeuvres_idexportoeuvre_seq', 'exports_oeuvres', 'idexportoeuvre');
    ALTER TABLE exports_oeuvres
        ADD COLUMN IF NOT EXISTS idexport integer,
        ADD COLUMN IF NOT EXISTS idoeu integer;

    -- extad: External rights holders (lookup lu_exa: id, nom); table or view.
    CREATE SEQUENCE IF NOT EXISTS extad_id_seq;
    CREATE TABLE IF NOT EXISTS extad (
        id integer NOT NULL DEFAULT nextval('extad_id_seq'));
    PERFORM zel_primarykey('extad', 'id');
    PERFORM zel_ownsequence('extad_id_seq', 'extad', 'id');
    ALTER TABLE extad
        ADD COLUMN IF NOT EXISTS nom text;

    -- familiesofrights: Families of rights (income families), editable list.
    CREATE SEQUENCE IF NOT EXISTS familiesofrights_idfamilyofrights_seq;
    CREATE TABLE IF NOT EXISTS familiesofrights (
        idfamilyofrights integer NOT NULL DEFAULT nextval('familiesofrights_idfamilyofrights_seq'));
    PERFORM zel_primarykey('familiesofrights', 'idfamilyofrights');
    PERFORM zel_ownsequence('familiesofrights_idfamilyofrights_seq', 'familiesofrights', 'idfamilyofrights');
    ALTER TABLE familiesofrights
        ADD COLUMN IF NOT EXISTS name varchar(100),
        ADD COLUMN IF NOT EXISTS name_en varchar(100);

    -- films: Films (legacy film file).
    CREATE TABLE IF NOT EXISTS films (
        codefilm text NOT NULL);
    PERFORM zel_primarykey('films', 'codefilm');

    -- foeu: Links of works to films (legacy).
    CREATE TABLE IF NOT EXISTS foeu (
        codefilm text);
    ALTER TABLE foeu
        ADD COLUMN IF NOT EXISTS codefilm text,
        ADD COLUMN IF NOT EXISTS idoeu integer;

    -- groupes: Groups of works: catalogues, discs, films, songbooks, automatic (dynamic) groups,
    -- temporary groups.
    CREATE SEQUENCE IF NOT EXISTS groupes_id_seq;
    CREATE TABLE IF NOT EXISTS groupes (
        idgroupe integer NOT NULL DEFAULT nextval('groupes_id_seq'));
    PERFORM zel_primarykey('groupes', 'idgroupe');
    PERFORM zel_ownsequence('groupes_id_seq', 'groupes', 'idgroupe');
    ALTER TABLE groupes
        ADD COLUMN IF NOT EXISTS av_anneeproduction integer,
        ADD COLUMN IF NOT EXISTS av_dateedition date,
        ADD COLUMN IF NOT EXISTS av_dureefilm integer,
        ADD COLUMN IF NOT EXISTS av_dureemusique integer,
        ADD COLUMN IF NOT EXISTS av_episodenumber integer,
        ADD COLUMN IF NOT EXISTS av_episodeoriginal varchar(200),
        ADD COLUMN IF NOT EXISTS av_episodetitle varchar(200),
        ADD COLUMN IF NOT EXISTS av_ftype varchar(3),
        ADD COLUMN IF NOT EXISTS av_genre varchar(30),
        ADD COLUMN IF NOT EXISTS av_idterritoire integer,
        ADD COLUMN IF NOT EXISTS av_interpretes varchar(100),
        ADD COLUMN IF NOT EXISTS av_maincomposers varchar(200),
        ADD COLUMN IF NOT EXISTS av_mainpublishers varchar(200),
        ADD COLUMN IF NOT EXISTS av_metrage integer,
        ADD COLUMN IF NOT EXISTS av_notes text,
        ADD COLUMN IF NOT EXISTS av_numerodossiersacem varchar(50),
        ADD COLUMN IF NOT EXISTS av_numsaison integer,
        ADD COLUMN IF NOT EXISTS av_producteur varchar(100),
        ADD COLUMN IF NOT EXISTS av_realisateur varchar(100),
        ADD COLUMN IF NOT EXISTS av_titrelocal varchar(200),
        ADD COLUMN IF NOT EXISTS av_titreoriginal varchar(200),
        ADD COLUMN IF NOT EXISTS codecomptable1 varchar(50),
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS dynamiccondition varchar(250),
        ADD COLUMN IF NOT EXISTS idagreement integer,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idtypegroupe integer,
        ADD COLUMN IF NOT EXISTS internalcode varchar(200),
        ADD COLUMN IF NOT EXISTS istemporary boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS nom varchar(250),
        ADD COLUMN IF NOT EXISTS notes varchar(250),
        ADD COLUMN IF NOT EXISTS rec_albumref varchar(30),
        ADD COLUMN IF NOT EXISTS rec_albumtitle varchar(200),
        ADD COLUMN IF NOT EXISTS rec_date_record date,
        ADD COLUMN IF NOT EXISTS rec_date_release date,
        ADD COLUMN IF NOT EXISTS rec_isrcprefix varchar(4),
        ADD COLUMN IF NOT EXISTS rec_label varchar(50),
        ADD COLUMN IF NOT EXISTS rec_performer varchar(200),
        ADD COLUMN IF NOT EXISTS rec_scpp_genre integer,
        ADD COLUMN IF NOT EXISTS rec_upc varchar(15),
        ADD COLUMN IF NOT EXISTS rtfnotes bytea,
        ADD COLUMN IF NOT EXISTS songbook_pctrevers double precision,
        ADD COLUMN IF NOT EXISTS territoiresrepresentes varchar(200),
        ADD COLUMN IF NOT EXISTS ud_tvl_cuesheetreceivedfromsacem boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS ud_tvl_idperson integer,
        ADD COLUMN IF NOT EXISTS ud_tvl_idpersonadmin integer;

    -- groupesadlink: Memberships of rights holders in group rights holders.
    CREATE SEQUENCE IF NOT EXISTS groupesadlink_id_groupesadlink_seq;
    CREATE TABLE IF NOT EXISTS groupesadlink (
        id_groupesadlink integer NOT NULL DEFAULT nextval('groupesadlink_id_groupesadlink_seq'));
    PERFORM zel_primarykey('groupesadlink', 'id_groupesadlink');
    PERFORM zel_ownsequence('groupesadlink_id_groupesadlink_seq', 'groupesadlink', 'id_groupesadlink');
    ALTER TABLE groupesadlink
        ADD COLUMN IF NOT EXISTS idadgroupe integer,
        ADD COLUMN IF NOT EXISTS idadmembre integer,
        ADD COLUMN IF NOT EXISTS idagreement integer;

    -- groupesdisques: Legacy disc groups (groups of discs whose society payments are checked).
    CREATE SEQUENCE IF NOT EXISTS groupesdisques_id_groupesdisques_seq;
    CREATE TABLE IF NOT EXISTS groupesdisques (
        id_groupesdisques integer NOT NULL DEFAULT nextval('groupesdisques_id_groupesdisques_seq'));
    PERFORM zel_primarykey('groupesdisques', 'id_groupesdisques');
    PERFORM zel_ownsequence('groupesdisques_id_groupesdisques_seq', 'groupesdisques', 'id_groupesdisques');
    ALTER TABLE groupesdisques
        ADD COLUMN IF NOT EXISTS annee integer,
        ADD COLUMN IF NOT EXISTS categorie varchar(30),
        ADD COLUMN IF NOT EXISTS datesortie varchar(50),
        ADD COLUMN IF NOT EXISTS interprete varchar(60),
        ADD COLUMN IF NOT EXISTS label varchar(50),
        ADD COLUMN IF NOT EXISTS nom varchar(60),
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS oeuvres text,
        ADD COLUMN IF NOT EXISTS reference varchar(50),
        ADD COLUMN IF NOT EXISTS typesupport varchar(10);

    -- groupesdisqueslink: Discs of a legacy disc group.
    CREATE SEQUENCE IF NOT EXISTS groupesdisqueslink_id_groupesdisqueslink_seq;
    CREATE TABLE IF NOT EXISTS groupesdisqueslink (
        id_groupesdisqueslink integer NOT NULL DEFAULT nextval('groupesdisqueslink_id_groupesdisqueslink_seq'));
    PERFORM zel_primarykey('groupesdisqueslink', 'id_groupesdisqueslink');
    PERFORM zel_ownsequence('groupesdisqueslink_id_groupesdisqueslink_seq', 'groupesdisqueslink', 'id_groupesdisqueslink');
    ALTER TABLE groupesdisqueslink
        ADD COLUMN IF NOT EXISTS id_disque integer,
        ADD COLUMN IF NOT EXISTS id_groupesdisques integer;

    -- groupesdisquessuivi: Follow-up messages of a legacy disc group.
    CREATE SEQUENCE IF NOT EXISTS groupesdisquessuivi_id_groupesdisquessuivi_seq;
    CREATE TABLE IF NOT EXISTS groupesdisquessuivi (
        id_groupesdisquessuivi integer NOT NULL DEFAULT nextval('groupesdisquessuivi_id_groupesdisquessuivi_seq'));
    PERFORM zel_primarykey('groupesdisquessuivi', 'id_groupesdisquessuivi');
    PERFORM zel_ownsequence('groupesdisquessuivi_id_groupesdisquessuivi_seq', 'groupesdisquessuivi', 'id_groupesdisquessuivi');
    ALTER TABLE groupesdisquessuivi
        ADD COLUMN IF NOT EXISTS datesuivi date,
        ADD COLUMN IF NOT EXISTS id_groupesdisques integer,
        ADD COLUMN IF NOT EXISTS issecret boolean,
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS titre varchar(80),
        ADD COLUMN IF NOT EXISTS type integer;

    -- groupesrubriques: Groups of society headings (used by the hit parade).
    CREATE SEQUENCE IF NOT EXISTS groupesrubriques_id_seq;
    CREATE TABLE IF NOT EXISTS groupesrubriques (
        idgrouperub integer NOT NULL DEFAULT nextval('groupesrubriques_id_seq'));
    PERFORM zel_primarykey('groupesrubriques', 'idgrouperub');
    PERFORM zel_ownsequence('groupesrubriques_id_seq', 'groupesrubriques', 'idgrouperub');
    ALTER TABLE groupesrubriques
        ADD COLUMN IF NOT EXISTS nom varchar(80);

    -- hrfexports: Older HRF export runs, joined from oeu.numexporthrf2.
    CREATE TABLE IF NOT EXISTS hrfexports (
        numexport integer NOT NULL);
    PERFORM zel_primarykey('hrfexports', 'numexport');
    ALTER TABLE hrfexports
        ADD COLUMN IF NOT EXISTS dateexport timestamp,
        ADD COLUMN IF NOT EXISTS observations text;

    -- importdetails: Import-detail messages: acknowledgements and registration returns per work
    -- (society acks, manual ack rows).
    CREATE SEQUENCE IF NOT EXISTS importdetails_idimportdetail_seq;
    CREATE TABLE IF NOT EXISTS importdetails (
        idimportdetail integer NOT NULL DEFAULT nextval('importdetails_idimportdetail_seq'));
    PERFORM zel_primarykey('importdetails', 'idimportdetail');
    PERFORM zel_ownsequence('importdetails_idimportdetail_seq', 'importdetails', 'idimportdetail');
    ALTER TABLE importdetails
        ADD COLUMN IF NOT EXISTS ackcode text,
        ADD COLUMN IF NOT EXISTS code text,
        ADD COLUMN IF NOT EXISTS detaildate timestamp,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS message text;

    -- imports: One row per file brought into the database (rights statements, catalogue imports, bulk
    -- imports, older society distributions).
    CREATE SEQUENCE IF NOT EXISTS imports_id_seq;
    CREATE TABLE IF NOT EXISTS imports (
        idimport integer NOT NULL DEFAULT nextval('imports_id_seq'));
    PERFORM zel_primarykey('imports', 'idimport');
    PERFORM zel_ownsequence('imports_id_seq', 'imports', 'idimport');
    ALTER TABLE imports
        ADD COLUMN IF NOT EXISTS dt timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS filtername varchar(200),
        ADD COLUMN IF NOT EXISTS fullfilename varchar(512),
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS isubtype varchar(50),
        ADD COLUMN IF NOT EXISTS itype varchar(10),
        ADD COLUMN IF NOT EXISTS libelle varchar(100),
        ADD COLUMN IF NOT EXISTS lockeddate date,
        ADD COLUMN IF NOT EXISTS matchesok boolean,
        ADD COLUMN IF NOT EXISTS montant double precision,
        ADD COLUMN IF NOT EXISTS montantdevise double precision,
        ADD COLUMN IF NOT EXISTS nomfic varchar(200),
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS periode integer,
        ADD COLUMN IF NOT EXISTS rightsdate date,
        ADD COLUMN IF NOT EXISTS tabname varchar(200),
        ADD COLUMN IF NOT EXISTS unimportdate timestamp;

    -- languages: ISO 639 languages (loaded from the language file).
    CREATE TABLE IF NOT EXISTS languages (
        idlanguage integer NOT NULL);
    PERFORM zel_primarykey('languages', 'idlanguage');
    ALTER TABLE languages
        ADD COLUMN IF NOT EXISTS code639_1 varchar(2),
        ADD COLUMN IF NOT EXISTS code639_2b varchar(3),
        ADD COLUMN IF NOT EXISTS code639_2t varchar(3),
        ADD COLUMN IF NOT EXISTS codeboem text,
        ADD COLUMN IF NOT EXISTS name_en text;

    -- listitems: Items of user lists (key/value pairs per list).
    CREATE SEQUENCE IF NOT EXISTS listitems_idlistitem_seq;
    CREATE TABLE IF NOT EXISTS listitems (
        idlistitem integer NOT NULL DEFAULT nextval('listitems_idlistitem_seq'),
        listname varchar(40) NOT NULL);
    PERFORM zel_primarykey('listitems', 'idlistitem');
    PERFORM zel_ownsequence('listitems_idlistitem_seq', 'listitems', 'idlistitem');
    ALTER TABLE listitems
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS key varchar(50),
        ADD COLUMN IF NOT EXISTS listname varchar(40),
        ADD COLUMN IF NOT EXISTS value varchar(200);

    -- lists: User-defined lists (value lists for document properties, SCPP label codes...).
    CREATE TABLE IF NOT EXISTS lists (
        listname varchar(40) NOT NULL);
    PERFORM zel_primarykey('lists', 'listname');

    -- listtemplates: Stored list templates (column sets) of the list frames, per main table and kind
    -- of list.
    CREATE SEQUENCE IF NOT EXISTS listtemplates_idlisttemplate_seq;
    CREATE TABLE IF NOT EXISTS listtemplates (
        idlisttemplate integer NOT NULL DEFAULT nextval('listtemplates_idlisttemplate_seq'));
    PERFORM zel_primarykey('listtemplates', 'idlisttemplate');
    PERFORM zel_ownsequence('listtemplates_idlisttemplate_seq', 'listtemplates', 'idlisttemplate');
    ALTER TABLE listtemplates
        ADD COLUMN IF NOT EXISTS isdefault boolean,
        ADD COLUMN IF NOT EXISTS maintable varchar(100),
        ADD COLUMN IF NOT EXISTS name varchar(50),
        ADD COLUMN IF NOT EXISTS virtualtablename varchar(100);

    -- ltfields: Fields of a list template (one row per field).
    CREATE SEQUENCE IF NOT EXISTS ltfields_idltfield_seq;
    CREATE TABLE IF NOT EXISTS ltfields (
        idltfield integer NOT NULL DEFAULT nextval('ltfields_idltfield_seq'));
    PERFORM zel_primarykey('ltfields', 'idltfield');
    PERFORM zel_ownsequence('ltfields_idltfield_seq', 'ltfields', 'idltfield');
    ALTER TABLE ltfields
        ADD COLUMN IF NOT EXISTS fieldname varchar(100),
        ADD COLUMN IF NOT EXISTS idlisttemplate integer;

    -- oad: Legacy links between rights holders and works by code (ad.codecle <-> oeu.cocv), read by
    -- the per-rights-holder extractions.
    CREATE TABLE IF NOT EXISTS oad (
        cocv text);
    ALTER TABLE oad
        ADD COLUMN IF NOT EXISTS cocv text,
        ADD COLUMN IF NOT EXISTS codecle text;

    -- oegroupes: Membership of a work in a group (one row per work and group).
    CREATE SEQUENCE IF NOT EXISTS oegroupes_id_seq;
    CREATE TABLE IF NOT EXISTS oegroupes (
        idoegroupe integer NOT NULL DEFAULT nextval('oegroupes_id_seq'));
    PERFORM zel_primarykey('oegroupes', 'idoegroupe');
    PERFORM zel_ownsequence('oegroupes_id_seq', 'oegroupes', 'idoegroupe');
    ALTER TABLE oegroupes
        ADD COLUMN IF NOT EXISTS idgroupe integer,
        ADD COLUMN IF NOT EXISTS idoeu integer;

    -- oeu: Musical works of the catalogue (one row per work).
    CREATE SEQUENCE IF NOT EXISTS oeu_idoeu_seq;
    CREATE TABLE IF NOT EXISTS oeu (
        idoeu integer NOT NULL DEFAULT nextval('oeu_idoeu_seq'));
    PERFORM zel_primarykey('oeu', 'idoeu');
    PERFORM zel_ownsequence('oeu_idoeu_seq', 'oeu', 'idoeu');
    ALTER TABLE oeu
        ADD COLUMN IF NOT EXISTS alreadyregistered boolean,
        ADD COLUMN IF NOT EXISTS authorsfromrights varchar(100),
        ADD COLUMN IF NOT EXISTS benefcontrat varchar(30),
        ADD COLUMN IF NOT EXISTS bltvr char(1),
        ADD COLUMN IF NOT EXISTS calc_search tsvector,
        ADD COLUMN IF NOT EXISTS causerejet varchar(200),
        ADD COLUMN IF NOT EXISTS cocv varchar(40),
        ADD COLUMN IF NOT EXISTS codecocv varchar(40),
        ADD COLUMN IF NOT EXISTS codezuuwi text,
        ADD COLUMN IF NOT EXISTS contratarrangeur integer,
        ADD COLUMN IF NOT EXISTS contratarrangeurdetail varchar(40),
        ADD COLUMN IF NOT EXISTS contratcoedlicences integer,
        ADD COLUMN IF NOT EXISTS contratcoedsoused integer,
        ADD COLUMN IF NOT EXISTS contratcondpart1 varchar(80),
        ADD COLUMN IF NOT EXISTS contratcondpart2 varchar(80),
        ADD COLUMN IF NOT EXISTS contratcondpartmemo text,
        ADD COLUMN IF NOT EXISTS contratdroitsetranger double precision,
        ADD COLUMN IF NOT EXISTS contratfragmentation boolean,
        ADD COLUMN IF NOT EXISTS contrattiredufilm varchar(60),
        ADD COLUMN IF NOT EXISTS cotage varchar(30),
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS cwr_intendedpurpose varchar(3) DEFAULT 'GEN',
        ADD COLUMN IF NOT EXISTS date_premiereexploitation date,
        ADD COLUMN IF NOT EXISTS datecontrat timestamp,
        ADD COLUMN IF NOT EXISTS datedepotsacem timestamp,
        ADD COLUMN IF NOT EXISTS datefincontrat timestamp,
        ADD COLUMN IF NOT EXISTS datepremiercontrat date,
        ADD COLUMN IF NOT EXISTS depotsacem text,
        ADD COLUMN IF NOT EXISTS domainepublic boolean,
        ADD COLUMN IF NOT EXISTS donotexport boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS dp_auteur varchar(100),
        ADD COLUMN IF NOT EXISTS dp_titre varchar(100),
        ADD COLUMN IF NOT EXISTS duree time,
        ADD COLUMN IF NOT EXISTS duree_text text,
        ADD COLUMN IF NOT EXISTS fromalbum varchar(100),
        ADD COLUMN IF NOT EXISTS genre varchar(15),
        ADD COLUMN IF NOT EXISTS genreinstru varchar(16),
        ADD COLUMN IF NOT EXISTS idcontrat integer,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idlanguage integer,
        ADD COLUMN IF NOT EXISTS idsociete integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS infosdecl1 varchar(80),
        ADD COLUMN IF NOT EXISTS infosdecl2 varchar(80),
        ADD COLUMN IF NOT EXISTS interprete varchar(50),
        ADD COLUMN IF NOT EXISTS ismusiclibrary boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS isseriousmusic boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS iswc text,
        ADD COLUMN IF NOT EXISTS iswc_obsolete text,
        ADD COLUMN IF NOT EXISTS libraryname varchar(60),
        ADD COLUMN IF NOT EXISTS licencerateforcreators double precision,
        ADD COLUMN IF NOT EXISTS lieu_premiereexploitation varchar(100),
        ADD COLUMN IF NOT EXISTS lyrics text,
        ADD COLUMN IF NOT EXISTS natsacem varchar(3),
        ADD COLUMN IF NOT EXISTS nomauteurs varchar(50),
        ADD COLUMN IF NOT EXISTS notes_soused text,
        ADD COLUMN IF NOT EXISTS notesdecompte varchar(250),
        ADD COLUMN IF NOT EXISTS numexporthrf2 integer,
        ADD COLUMN IF NOT EXISTS observations text,
        ADD COLUMN IF NOT EXISTS otherrateforcreators double precision,
        ADD COLUMN IF NOT EXISTS partagedepcommephono boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS protectedfrommassoadchanges boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS recordref text,
        ADD COLUMN IF NOT EXISTS regdate date,
        ADD COLUMN IF NOT EXISTS registerentirework boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS repipi1 varchar(11),
        ADD COLUMN IF NOT EXISTS repipi2 varchar(11),
        ADD COLUMN IF NOT EXISTS repipi3 varchar(11),
        ADD COLUMN IF NOT EXISTS repnom1 varchar(40),
        ADD COLUMN IF NOT EXISTS repnom2 varchar(40),
        ADD COLUMN IF NOT EXISTS repnom3 varchar(40),
        ADD COLUMN IF NOT EXISTS reprole1 varchar(3),
        ADD COLUMN IF NOT EXISTS reprole2 varchar(3),
        ADD COLUMN IF NOT EXISTS reprole3 varchar(3),
        ADD COLUMN IF NOT EXISTS reversexcept double precision,
        ADD COLUMN IF NOT EXISTS rtfnotes bytea,
        ADD COLUMN IF NOT EXISTS sheetrateforcreators double precision,
        ADD COLUMN IF NOT EXISTS soustitre varchar(50),
        ADD COLUMN IF NOT EXISTS soustitre3 varchar(100),
        ADD COLUMN IF NOT EXISTS subpubrateforcreators double precision,
        ADD COLUMN IF NOT EXISTS tags varchar(200),
        ADD COLUMN IF NOT EXISTS territoire varchar(255),
        ADD COLUMN IF NOT EXISTS titrelong varchar(100),
        ADD COLUMN IF NOT EXISTS ud_tvl_idperson integer,
        ADD COLUMN IF NOT EXISTS ud_tvl_idpersonadmin integer,
        ADD COLUMN IF NOT EXISTS workstatus integer;

    -- parites: Exchange rates between currencies.
    CREATE SEQUENCE IF NOT EXISTS parites_idparite_seq;
    CREATE TABLE IF NOT EXISTS parites (
        idparite integer NOT NULL DEFAULT nextval('parites_idparite_seq'));
    PERFORM zel_primarykey('parites', 'idparite');
    PERFORM zel_ownsequence('parites_idparite_seq', 'parites', 'idparite');
    ALTER TABLE parites
        ADD COLUMN IF NOT EXISTS code varchar(4),
        ADD COLUMN IF NOT EXISTS codedest varchar(3),
        ADD COLUMN IF NOT EXISTS monnaie varchar(30),
        ADD COLUMN IF NOT EXISTS pays varchar(30),
        ADD COLUMN IF NOT EXISTS taux double precision;

    -- payments: Payments made to rights holders.
    CREATE SEQUENCE IF NOT EXISTS payments_idpayment_seq;
    CREATE TABLE IF NOT EXISTS payments (
        idpayment integer NOT NULL DEFAULT nextval('payments_idpayment_seq'));
    PERFORM zel_primarykey('payments', 'idpayment');
    PERFORM zel_ownsequence('payments_idpayment_seq', 'payments', 'idpayment');
    ALTER TABLE payments
        ADD COLUMN IF NOT EXISTS amount double precision,
        ADD COLUMN IF NOT EXISTS currency varchar(3),
        ADD COLUMN IF NOT EXISTS dateinperiod date,
        ADD COLUMN IF NOT EXISTS description varchar(200),
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idsociete integer,
        ADD COLUMN IF NOT EXISTS paymentdate date;

    -- periodes: Statement periods.
    CREATE SEQUENCE IF NOT EXISTS periodes_id_periode_seq;
    CREATE TABLE IF NOT EXISTS periodes (
        idperiode integer NOT NULL DEFAULT nextval('periodes_id_periode_seq'));
    PERFORM zel_primarykey('periodes', 'idperiode');
    PERFORM zel_ownsequence('periodes_id_periode_seq', 'periodes', 'idperiode');
    ALTER TABLE periodes
        ADD COLUMN IF NOT EXISTS datemax date,
        ADD COLUMN IF NOT EXISTS datemin date,
        ADD COLUMN IF NOT EXISTS messagedecompte text,
        ADD COLUMN IF NOT EXISTS messagedecompte_en text,
        ADD COLUMN IF NOT EXISTS subtitle_en varchar(60),
        ADD COLUMN IF NOT EXISTS subtitle_en_short varchar(10),
        ADD COLUMN IF NOT EXISTS subtitle_lo varchar(60),
        ADD COLUMN IF NOT EXISTS subtitle_lo_short varchar(10),
        ADD COLUMN IF NOT EXISTS title varchar(100),
        ADD COLUMN IF NOT EXISTS typesofrights bigint;

    -- registrationtracking: Sequence numbers of values registered with a partner (SCPP recording ids),
    -- schema public.
    CREATE TABLE IF NOT EXISTS registrationtracking (
        idthirdparty integer);
    ALTER TABLE registrationtracking
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS partner text,
        ADD COLUMN IF NOT EXISTS regtype text,
        ADD COLUMN IF NOT EXISTS regvalue text,
        ADD COLUMN IF NOT EXISTS seq integer;

    -- reglements: Older payment table of rights holders (only re-pointed by the actor merge).
    CREATE TABLE IF NOT EXISTS reglements (
        idad integer);
    ALTER TABLE reglements
        ADD COLUMN IF NOT EXISTS idad integer;

    -- repartdg: Society distribution lines (performing, ".dg" files) of the older distribution import
    -- (REPARTDG).
    CREATE TABLE IF NOT EXISTS repartdg (
        adorigine text);
    ALTER TABLE repartdg
        ADD COLUMN IF NOT EXISTS adorigine text,
        ADD COLUMN IF NOT EXISTS cocv text,
        ADD COLUMN IF NOT EXISTS codead text,
        ADD COLUMN IF NOT EXISTS codefilm text,
        ADD COLUMN IF NOT EXISTS felix_famille text,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS indicatifordre text,
        ADD COLUMN IF NOT EXISTS montantdep double precision,
        ADD COLUMN IF NOT EXISTS montantdrm double precision,
        ADD COLUMN IF NOT EXISTS numrepart integer,
        ADD COLUMN IF NOT EXISTS repartorigine integer,
        ADD COLUMN IF NOT EXISTS rubnom text,
        ADD COLUMN IF NOT EXISTS rubrique varchar(4),
        ADD COLUMN IF NOT EXISTS titrefilm text,
        ADD COLUMN IF NOT EXISTS titreoeuvre text,
        ADD COLUMN IF NOT EXISTS typerepart integer;

    -- repartphono: Society distribution lines (mechanical, ".pho" files) of the older distribution
    -- import (REPARTPHO).
    CREATE TABLE IF NOT EXISTS repartphono (
        adapayer text);
    ALTER TABLE repartphono
        ADD COLUMN IF NOT EXISTS adapayer text,
        ADD COLUMN IF NOT EXISTS cocv text,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS montant double precision,
        ADD COLUMN IF NOT EXISTS numrepart integer,
        ADD COLUMN IF NOT EXISTS refprefixe text,
        ADD COLUMN IF NOT EXISTS refsuffixe text,
        ADD COLUMN IF NOT EXISTS repartorigine integer,
        ADD COLUMN IF NOT EXISTS rubnom text,
        ADD COLUMN IF NOT EXISTS rubrique text,
        ADD COLUMN IF NOT EXISTS typerepart integer;

    -- rights: Royalty lines: one amount that a supplier reports for one use of one work (imported
    -- statements, invoices, duplicates).
    CREATE SEQUENCE IF NOT EXISTS rights_idright_seq;
    CREATE TABLE IF NOT EXISTS rights (
        idright integer NOT NULL DEFAULT nextval('rights_idright_seq'));
    PERFORM zel_primarykey('rights', 'idright');
    PERFORM zel_ownsequence('rights_idright_seq', 'rights', 'idright');
    ALTER TABLE rights
        ADD COLUMN IF NOT EXISTS accountcode varchar(30),
        ADD COLUMN IF NOT EXISTS accountname varchar(100),
        ADD COLUMN IF NOT EXISTS accountpaidcode varchar(30),
        ADD COLUMN IF NOT EXISTS accountpaidname varchar(100),
        ADD COLUMN IF NOT EXISTS amountcollected double precision,
        ADD COLUMN IF NOT EXISTS amountgenerated double precision,
        ADD COLUMN IF NOT EXISTS amountpaid double precision,
        ADD COLUMN IF NOT EXISTS amountpaidincurrency double precision,
        ADD COLUMN IF NOT EXISTS authors varchar(200),
        ADD COLUMN IF NOT EXISTS centreimputation varchar(40),
        ADD COLUMN IF NOT EXISTS code varchar(50),
        ADD COLUMN IF NOT EXISTS code2 varchar(40),
        ADD COLUMN IF NOT EXISTS code3 varchar(40),
        ADD COLUMN IF NOT EXISTS code4 varchar(40),
        ADD COLUMN IF NOT EXISTS codetype varchar(20),
        ADD COLUMN IF NOT EXISTS codetype2 varchar(20),
        ADD COLUMN IF NOT EXISTS codetype3 varchar(20),
        ADD COLUMN IF NOT EXISTS codetype4 varchar(20),
        ADD COLUMN IF NOT EXISTS concertdate date,
        ADD COLUMN IF NOT EXISTS concerthall varchar(200),
        ADD COLUMN IF NOT EXISTS country_text varchar(40),
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS currency varchar(4),
        ADD COLUMN IF NOT EXISTS date_origin date,
        ADD COLUMN IF NOT EXISTS date_paid date,
        ADD COLUMN IF NOT EXISTS date_paid_initial date,
        ADD COLUMN IF NOT EXISTS debuginfo varchar(50),
        ADD COLUMN IF NOT EXISTS episodetitle varchar(200),
        ADD COLUMN IF NOT EXISTS familyofrights_text varchar(60),
        ADD COLUMN IF NOT EXISTS filmtitle varchar(200),
        ADD COLUMN IF NOT EXISTS hub varchar(50),
        ADD COLUMN IF NOT EXISTS id_recueil integer,
        ADD COLUMN IF NOT EXISTS idbmdoc integer,
        ADD COLUMN IF NOT EXISTS idcodeoeuvre integer,
        ADD COLUMN IF NOT EXISTS idfamilyofrights integer,
        ADD COLUMN IF NOT EXISTS idgroupe integer,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idtag integer,
        ADD COLUMN IF NOT EXISTS idterritoire integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS idtypeofright integer,
        ADD COLUMN IF NOT EXISTS isblackbox boolean,
        ADD COLUMN IF NOT EXISTS label varchar(50),
        ADD COLUMN IF NOT EXISTS linenumber integer,
        ADD COLUMN IF NOT EXISTS notes varchar(80),
        ADD COLUMN IF NOT EXISTS qty integer,
        ADD COLUMN IF NOT EXISTS recordref varchar(50),
        ADD COLUMN IF NOT EXISTS recordtitle varchar(80),
        ADD COLUMN IF NOT EXISTS sacem_adapayer varchar(9),
        ADD COLUMN IF NOT EXISTS sacem_adorigine varchar(9),
        ADD COLUMN IF NOT EXISTS sacem_av_anneeprod varchar(4),
        ADD COLUMN IF NOT EXISTS sacem_av_categorieoeuvre varchar(1),
        ADD COLUMN IF NOT EXISTS sacem_av_codefilmsacem varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_av_dureeoeuvre varchar(6),
        ADD COLUMN IF NOT EXISTS sacem_av_dureetotalemusique varchar(6),
        ADD COLUMN IF NOT EXISTS sacem_av_dureetotalemusiqueprotegee varchar(6),
        ADD COLUMN IF NOT EXISTS sacem_av_dureetotaleoeuvre varchar(6),
        ADD COLUMN IF NOT EXISTS sacem_av_genreoeuvre varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_av_interprete varchar(40),
        ADD COLUMN IF NOT EXISTS sacem_av_isan varchar(16),
        ADD COLUMN IF NOT EXISTS sacem_av_nomproducteur varchar(40),
        ADD COLUMN IF NOT EXISTS sacem_av_nomrealisateur varchar(40),
        ADD COLUMN IF NOT EXISTS sacem_av_numeroproducteurepisode varchar(15),
        ADD COLUMN IF NOT EXISTS sacem_av_numerosocieteepisode varchar(15),
        ADD COLUMN IF NOT EXISTS sacem_av_paysorigine varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_av_titrelocal varchar(60),
        ADD COLUMN IF NOT EXISTS sacem_av_titrelocalepisode varchar(60),
        ADD COLUMN IF NOT EXISTS sacem_av_titreoriginal varchar(60),
        ADD COLUMN IF NOT EXISTS sacem_av_titreoriginalepisode varchar(60),
        ADD COLUMN IF NOT EXISTS sacem_av_version varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_cdemandat varchar(20),
        ADD COLUMN IF NOT EXISTS sacem_cdetypeprogramme varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_cocv varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_codecompo varchar(9),
        ADD COLUMN IF NOT EXISTS sacem_codecontrat varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_codefilm varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_codegenrevalorisation integer,
        ADD COLUMN IF NOT EXISTS sacem_codeoeuvreexterne varchar(50),
        ADD COLUMN IF NOT EXISTS sacem_coderubrique varchar(4),
        ADD COLUMN IF NOT EXISTS sacem_concertcodepostal varchar(5),
        ADD COLUMN IF NOT EXISTS sacem_concertdate2 date,
        ADD COLUMN IF NOT EXISTS sacem_concertville varchar(5),
        ADD COLUMN IF NOT EXISTS sacem_creator1_ipi varchar(11),
        ADD COLUMN IF NOT EXISTS sacem_creator1_name varchar(40),
        ADD COLUMN IF NOT EXISTS sacem_creator1_role varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_creator2_ipi varchar(11),
        ADD COLUMN IF NOT EXISTS sacem_creator2_name varchar(40),
        ADD COLUMN IF NOT EXISTS sacem_creator2_role varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_creator3_ipi varchar(11),
        ADD COLUMN IF NOT EXISTS sacem_creator3_name varchar(40),
        ADD COLUMN IF NOT EXISTS sacem_creator3_role varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_datedemandeautorisation date,
        ADD COLUMN IF NOT EXISTS sacem_depqpadapayer double precision,
        ADD COLUMN IF NOT EXISTS sacem_diffuseurorigine varchar(30),
        ADD COLUMN IF NOT EXISTS sacem_disque_codebarreean varchar(13),
        ADD COLUMN IF NOT EXISTS sacem_disque_codedisque varchar(8),
        ADD COLUMN IF NOT EXISTS sacem_disque_isrc varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_disque_libellemarque varchar(40),
        ADD COLUMN IF NOT EXISTS sacem_disque_nomproducteurdisque varchar(40),
        ADD COLUMN IF NOT EXISTS sacem_disque_titredisque varchar(50),
        ADD COLUMN IF NOT EXISTS sacem_distributioncategory integer,
        ADD COLUMN IF NOT EXISTS sacem_distributioncategoryorigine integer,
        ADD COLUMN IF NOT EXISTS sacem_drmqpadapayer double precision,
        ADD COLUMN IF NOT EXISTS sacem_dureediffusion varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_ef varchar(1),
        ADD COLUMN IF NOT EXISTS sacem_felix_codeutil varchar(200),
        ADD COLUMN IF NOT EXISTS sacem_felix_famille varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_felix_origedit varchar(2),
        ADD COLUMN IF NOT EXISTS sacem_felix_typeutil varchar(200),
        ADD COLUMN IF NOT EXISTS sacem_genre varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_genrecomposant varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_genrediffusion varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_genreprogrammetype varchar(2),
        ADD COLUMN IF NOT EXISTS sacem_groupead varchar(2),
        ADD COLUMN IF NOT EXISTS sacem_ide12composant varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_ide12composite varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_ide12produit varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_identifiantcnc varchar(25),
        ADD COLUMN IF NOT EXISTS sacem_indicatifordre varchar(2),
        ADD COLUMN IF NOT EXISTS sacem_iscentralisation boolean,
        ADD COLUMN IF NOT EXISTS sacem_isremboursement boolean,
        ADD COLUMN IF NOT EXISTS sacem_issample boolean,
        ADD COLUMN IF NOT EXISTS sacem_iswc varchar(11),
        ADD COLUMN IF NOT EXISTS sacem_libellecontrat varchar(60),
        ADD COLUMN IF NOT EXISTS sacem_libelleoffrecommerciale varchar(80),
        ADD COLUMN IF NOT EXISTS sacem_libelleoffregroupee varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_licence double precision,
        ADD COLUMN IF NOT EXISTS sacem_marque varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_marqueproduitpublicitaire varchar(50),
        ADD COLUMN IF NOT EXISTS sacem_montantfrais double precision,
        ADD COLUMN IF NOT EXISTS sacem_motifprogramme varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_naturecontrat varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_nomadorigine varchar(25),
        ADD COLUMN IF NOT EXISTS sacem_nombrepoint double precision,
        ADD COLUMN IF NOT EXISTS sacem_nominterpretseance varchar(30),
        ADD COLUMN IF NOT EXISTS sacem_nomproduitpublicitaire varchar(50),
        ADD COLUMN IF NOT EXISTS sacem_numerocatalogue varchar(30),
        ADD COLUMN IF NOT EXISTS sacem_numerodaffaire varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_numerodemandeautorisation varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_numeroepisode integer,
        ADD COLUMN IF NOT EXISTS sacem_numeroprogrammeeliza varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_numeroprogrammetype varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_numerosaison integer,
        ADD COLUMN IF NOT EXISTS sacem_numrepart integer,
        ADD COLUMN IF NOT EXISTS sacem_offregratuite boolean,
        ADD COLUMN IF NOT EXISTS sacem_offrereferenceechezdiffuseur varchar(12),
        ADD COLUMN IF NOT EXISTS sacem_parmusicalelitteraire varchar(1),
        ADD COLUMN IF NOT EXISTS sacem_pays varchar(2),
        ADD COLUMN IF NOT EXISTS sacem_paysfiscal integer,
        ADD COLUMN IF NOT EXISTS sacem_paysorigine integer,
        ADD COLUMN IF NOT EXISTS sacem_paysorigineoeuv integer,
        ADD COLUMN IF NOT EXISTS sacem_perception integer,
        ADD COLUMN IF NOT EXISTS sacem_periode varchar(17),
        ADD COLUMN IF NOT EXISTS sacem_producteur varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_pubid varchar(28),
        ADD COLUMN IF NOT EXISTS sacem_raisonsocialeutilisateur varchar(50),
        ADD COLUMN IF NOT EXISTS sacem_refprefixe varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_refsuffixe varchar(8),
        ADD COLUMN IF NOT EXISTS sacem_repartorigine integer,
        ADD COLUMN IF NOT EXISTS sacem_rubabr varchar(6),
        ADD COLUMN IF NOT EXISTS sacem_rubcodesstab varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_rubcodetab varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_rubcolfeuillet varchar(1),
        ADD COLUMN IF NOT EXISTS sacem_rubcontrcentr varchar(1),
        ADD COLUMN IF NOT EXISTS sacem_rubdedr varchar(1),
        ADD COLUMN IF NOT EXISTS sacem_rubnom varchar(50),
        ADD COLUMN IF NOT EXISTS sacem_rubrique4car varchar(6),
        ADD COLUMN IF NOT EXISTS sacem_rubrsrvsacem varchar(9),
        ADD COLUMN IF NOT EXISTS sacem_sallesmac boolean,
        ADD COLUMN IF NOT EXISTS sacem_societedrm varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_tauxfrais double precision,
        ADD COLUMN IF NOT EXISTS sacem_titrecomposite varchar(60),
        ADD COLUMN IF NOT EXISTS sacem_titrefilm varchar(25),
        ADD COLUMN IF NOT EXISTS sacem_titreproduit varchar(60),
        ADD COLUMN IF NOT EXISTS sacem_titreseance varchar(30),
        ADD COLUMN IF NOT EXISTS sacem_tor_role varchar(3),
        ADD COLUMN IF NOT EXISTS sacem_typecontrat varchar(10),
        ADD COLUMN IF NOT EXISTS sacem_typerepart integer,
        ADD COLUMN IF NOT EXISTS sacem_typerepart_v5 varchar(1),
        ADD COLUMN IF NOT EXISTS sgae_avcode varchar(100),
        ADD COLUMN IF NOT EXISTS sharecollected double precision,
        ADD COLUMN IF NOT EXISTS sharepaid double precision,
        ADD COLUMN IF NOT EXISTS socan_av_category varchar(20),
        ADD COLUMN IF NOT EXISTS socan_duration integer,
        ADD COLUMN IF NOT EXISTS socan_productionnumber varchar(20),
        ADD COLUMN IF NOT EXISTS socan_usage varchar(100),
        ADD COLUMN IF NOT EXISTS songbook_text varchar(150),
        ADD COLUMN IF NOT EXISTS songbookname varchar(40),
        ADD COLUMN IF NOT EXISTS source varchar(200),
        ADD COLUMN IF NOT EXISTS tabname varchar(100),
        ADD COLUMN IF NOT EXISTS tisn integer,
        ADD COLUMN IF NOT EXISTS title varchar(200),
        ADD COLUMN IF NOT EXISTS tmpzoneid varchar(200),
        ADD COLUMN IF NOT EXISTS tourname varchar(200),
        ADD COLUMN IF NOT EXISTS typeofrights_text varchar(60),
        ADD COLUMN IF NOT EXISTS usage varchar(40),
        ADD COLUMN IF NOT EXISTS worg varchar(1);

    -- roeu: Legacy table of work links (only re-pointed by the work merge).
    CREATE TABLE IF NOT EXISTS roeu (
        idoeu integer);
    ALTER TABLE roeu
        ADD COLUMN IF NOT EXISTS idoeu integer;

    -- roles: Roles of a rights holder in a work (CWR-like role codes).
    CREATE TABLE IF NOT EXISTS roles (
        role varchar(3) NOT NULL);
    PERFORM zel_primarykey('roles', 'role');
    ALTER TABLE roles
        ADD COLUMN IF NOT EXISTS libelle text,
        ADD COLUMN IF NOT EXISTS libelle_en text,
        ADD COLUMN IF NOT EXISTS type char(1);

    -- royaltiesad: Royalty-rate rows: rates paid to a rights holder, for a work (idoeu), for an
    -- agreement (idagreement), or default rates of a holder (both NULL).
    CREATE SEQUENCE IF NOT EXISTS royaltiesad_id_seq;
    CREATE TABLE IF NOT EXISTS royaltiesad (
        idroyalty integer NOT NULL DEFAULT nextval('royaltiesad_id_seq'));
    PERFORM zel_primarykey('royaltiesad', 'idroyalty');
    PERFORM zel_ownsequence('royaltiesad_id_seq', 'royaltiesad', 'idroyalty');
    ALTER TABLE royaltiesad
        ADD COLUMN IF NOT EXISTS baseredevance double precision DEFAULT 100,
        ADD COLUMN IF NOT EXISTS controllingsoc integer,
        ADD COLUMN IF NOT EXISTS copyrightratesforsplit integer,
        ADD COLUMN IF NOT EXISTS created timestamp DEFAULT now(),
        ADD COLUMN IF NOT EXISTS creator text DEFAULT SESSION_USER,
        ADD COLUMN IF NOT EXISTS description varchar(100),
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idagreement integer,
        ADD COLUMN IF NOT EXISTS iddyncondition integer,
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idstyle integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS qpautre1 double precision,
        ADD COLUMN IF NOT EXISTS qpautre2 double precision,
        ADD COLUMN IF NOT EXISTS qpautre3 double precision,
        ADD COLUMN IF NOT EXISTS qpautre4 double precision,
        ADD COLUMN IF NOT EXISTS qpautre5 double precision,
        ADD COLUMN IF NOT EXISTS qpdep double precision,
        ADD COLUMN IF NOT EXISTS qpdivers double precision,
        ADD COLUMN IF NOT EXISTS qpdrm double precision,
        ADD COLUMN IF NOT EXISTS qpetdep double precision,
        ADD COLUMN IF NOT EXISTS qpetdivers double precision,
        ADD COLUMN IF NOT EXISTS qpetdrm double precision,
        ADD COLUMN IF NOT EXISTS qpetlicences double precision,
        ADD COLUMN IF NOT EXISTS qpetpartitions double precision,
        ADD COLUMN IF NOT EXISTS qpetphono double precision,
        ADD COLUMN IF NOT EXISTS qpetranger double precision,
        ADD COLUMN IF NOT EXISTS qpetrecueils double precision,
        ADD COLUMN IF NOT EXISTS qplicences double precision,
        ADD COLUMN IF NOT EXISTS qpmaster double precision,
        ADD COLUMN IF NOT EXISTS qppartitions double precision,
        ADD COLUMN IF NOT EXISTS qpphono double precision,
        ADD COLUMN IF NOT EXISTS qprecueils double precision,
        ADD COLUMN IF NOT EXISTS qpvoisins double precision,
        ADD COLUMN IF NOT EXISTS ssd char(1),
        ADD COLUMN IF NOT EXISTS ssr char(1);

    -- rubriques: Society distribution headings.
    CREATE TABLE IF NOT EXISTS rubriques (
        scode varchar(4) NOT NULL);
    PERFORM zel_primarykey('rubriques', 'scode');
    ALTER TABLE rubriques
        ADD COLUMN IF NOT EXISTS code integer,
        ADD COLUMN IF NOT EXISTS descr varchar(50),
        ADD COLUMN IF NOT EXISTS isfr boolean,
        ADD COLUMN IF NOT EXISTS nom varchar(50),
        ADD COLUMN IF NOT EXISTS scode varchar(4),
        ADD COLUMN IF NOT EXISTS smallscode varchar(3),
        ADD COLUMN IF NOT EXISTS tags varchar(200);

    -- rubsdugroupe: Headings of a group of headings.
    CREATE TABLE IF NOT EXISTS rubsdugroupe (
        coderub integer NOT NULL,
        idgrouperub integer NOT NULL);
    PERFORM zel_primarykey('rubsdugroupe', 'idgrouperub', 'coderub');
    ALTER TABLE rubsdugroupe
        ADD COLUMN IF NOT EXISTS coderub integer,
        ADD COLUMN IF NOT EXISTS idgrouperub integer;

    -- settings: Token/value store of settings (global tokens, per-user tokens prefixed by
    -- UserSettingsPrefix or by the login user name).
    CREATE SEQUENCE IF NOT EXISTS settings_idsetting_seq;
    CREATE TABLE IF NOT EXISTS settings (
        idsetting integer NOT NULL DEFAULT nextval('settings_idsetting_seq'));
    PERFORM zel_primarykey('settings', 'idsetting');
    PERFORM zel_ownsequence('settings_idsetting_seq', 'settings', 'idsetting');
    ALTER TABLE settings
        ADD COLUMN IF NOT EXISTS token text,
        ADD COLUMN IF NOT EXISTS value text;

    -- societes: The user's own publishing companies.
    CREATE SEQUENCE IF NOT EXISTS societes_id_seq;
    CREATE TABLE IF NOT EXISTS societes (
        idsociete integer NOT NULL DEFAULT nextval('societes_id_seq'));
    PERFORM zel_primarykey('societes', 'idsociete');
    PERFORM zel_ownsequence('societes_id_seq', 'societes', 'idsociete');
    ALTER TABLE societes
        ADD COLUMN IF NOT EXISTS caninvoice boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS codecae varchar(15),
        ADD COLUMN IF NOT EXISTS cwr_3lettercode varchar(3),
        ADD COLUMN IF NOT EXISTS cwr_senderid varchar(100),
        ADD COLUMN IF NOT EXISTS fichierlogobas varchar(150),
        ADD COLUMN IF NOT EXISTS fichierlogohaut varchar(150),
        ADD COLUMN IF NOT EXISTS footer text,
        ADD COLUMN IF NOT EXISTS format_numerodevis varchar(30),
        ADD COLUMN IF NOT EXISTS format_numerofacture varchar(30),
        ADD COLUMN IF NOT EXISTS header text,
        ADD COLUMN IF NOT EXISTS idactorsolorealm integer,
        ADD COLUMN IF NOT EXISTS idextad integer,
        ADD COLUMN IF NOT EXISTS idrealm integer,
        ADD COLUMN IF NOT EXISTS imgbottom bytea,
        ADD COLUMN IF NOT EXISTS imgtop bytea,
        ADD COLUMN IF NOT EXISTS initiales varchar(10),
        ADD COLUMN IF NOT EXISTS ismusiclibrary boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS isrcprefix varchar(5),
        ADD COLUMN IF NOT EXISTS legaldescription text,
        ADD COLUMN IF NOT EXISTS nom varchar(60),
        ADD COLUMN IF NOT EXISTS numtvaintracomm varchar(40),
        ADD COLUMN IF NOT EXISTS path_documents_invoices varchar(300),
        ADD COLUMN IF NOT EXISTS path_documents_quotes varchar(300),
        ADD COLUMN IF NOT EXISTS registrationemail text,
        ADD COLUMN IF NOT EXISTS scpp_islicensed boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS scpp_partyid integer,
        ADD COLUMN IF NOT EXISTS scpp_partyname varchar(50),
        ADD COLUMN IF NOT EXISTS seuiletranger double precision,
        ADD COLUMN IF NOT EXISTS seuillocal double precision,
        ADD COLUMN IF NOT EXISTS stmt_alwaysuseroyaltystatementtitle boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS stmt_everyonewantsenglish boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS stmt_neverapplyfrenchsocialsecuritycalculations boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS ville varchar(40);

    -- soldes: Balances of a rights holder per company (closing of statements).
    CREATE SEQUENCE IF NOT EXISTS comptes_id_seq;
    CREATE TABLE IF NOT EXISTS soldes (
        idsolde integer NOT NULL DEFAULT nextval('comptes_id_seq'));
    PERFORM zel_primarykey('soldes', 'idsolde');
    PERFORM zel_ownsequence('comptes_id_seq', 'soldes', 'idsolde');
    ALTER TABLE soldes
        ADD COLUMN IF NOT EXISTS amountcreditsex double precision,
        ADD COLUMN IF NOT EXISTS amountrights double precision,
        ADD COLUMN IF NOT EXISTS amountrights_master double precision,
        ADD COLUMN IF NOT EXISTS currency varchar(3),
        ADD COLUMN IF NOT EXISTS date_calculation timestamp,
        ADD COLUMN IF NOT EXISTS date_closingperiod date,
        ADD COLUMN IF NOT EXISTS date_max date,
        ADD COLUMN IF NOT EXISTS date_min date,
        ADD COLUMN IF NOT EXISTS date_onstatement date,
        ADD COLUMN IF NOT EXISTS emailsent timestamp,
        ADD COLUMN IF NOT EXISTS grossamountearnedexternally double precision,
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idsociete integer,
        ADD COLUMN IF NOT EXISTS laststatementnet double precision,
        ADD COLUMN IF NOT EXISTS newbalance double precision,
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS oldbalance double precision,
        ADD COLUMN IF NOT EXISTS postponed_gross_master double precision,
        ADD COLUMN IF NOT EXISTS soldenet double precision,
        ADD COLUMN IF NOT EXISTS statementnumber varchar(30),
        ADD COLUMN IF NOT EXISTS statementsubtitle varchar(60),
        ADD COLUMN IF NOT EXISTS uc_gross numeric(18,4),
        ADD COLUMN IF NOT EXISTS uc_grossmaster numeric(18,4),
        ADD COLUMN IF NOT EXISTS uc_net numeric(18,4),
        ADD COLUMN IF NOT EXISTS uc_netmaster double precision;

    -- sprd: Collecting societies (CMOs), loaded from sprd.csv at each upgrade.
    CREATE TABLE IF NOT EXISTS sprd (
        idsprd integer NOT NULL);
    PERFORM zel_primarykey('sprd', 'idsprd');
    ALTER TABLE sprd
        ADD COLUMN IF NOT EXISTS country text,
        ADD COLUMN IF NOT EXISTS doesmech boolean,
        ADD COLUMN IF NOT EXISTS doesperf boolean,
        ADD COLUMN IF NOT EXISTS mechforeignclaim double precision,
        ADD COLUMN IF NOT EXISTS mechlocalclaim double precision,
        ADD COLUMN IF NOT EXISTS name text,
        ADD COLUMN IF NOT EXISTS perfforeignclaim double precision,
        ADD COLUMN IF NOT EXISTS perflocalclaim double precision,
        ADD COLUMN IF NOT EXISTS tisn integer,
        ADD COLUMN IF NOT EXISTS wantsagreement boolean;

    -- styles: User-defined row styles (colours) of the grids.
    CREATE SEQUENCE IF NOT EXISTS styles_idstyle_seq;
    CREATE TABLE IF NOT EXISTS styles (
        idstyle integer NOT NULL DEFAULT nextval('styles_idstyle_seq'),
        libelle varchar(50) NOT NULL);
    PERFORM zel_primarykey('styles', 'idstyle');
    PERFORM zel_ownsequence('styles_idstyle_seq', 'styles', 'idstyle');
    ALTER TABLE styles
        ADD COLUMN IF NOT EXISTS backgroundcolor integer,
        ADD COLUMN IF NOT EXISTS isbold boolean,
        ADD COLUMN IF NOT EXISTS isitalic boolean,
        ADD COLUMN IF NOT EXISTS libelle varchar(50),
        ADD COLUMN IF NOT EXISTS textcolor integer;

    -- subtitles: Alternative titles (subtitles) of a work.
    CREATE SEQUENCE IF NOT EXISTS subtitles_idsubtitle_seq;
    CREATE TABLE IF NOT EXISTS subtitles (
        idsubtitle integer NOT NULL DEFAULT nextval('subtitles_idsubtitle_seq'),
        idoeu integer NOT NULL);
    PERFORM zel_primarykey('subtitles', 'idsubtitle');
    PERFORM zel_ownsequence('subtitles_idsubtitle_seq', 'subtitles', 'idsubtitle');
    ALTER TABLE subtitles
        ADD COLUMN IF NOT EXISTS idgroupe integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS title varchar(200);

    -- taglinks: Links of tags to works, groups (and other objects).
    CREATE SEQUENCE IF NOT EXISTS taglinks_idtaglink_seq;
    CREATE TABLE IF NOT EXISTS taglinks (
        idtaglink integer NOT NULL DEFAULT nextval('taglinks_idtaglink_seq'));
    PERFORM zel_primarykey('taglinks', 'idtaglink');
    PERFORM zel_ownsequence('taglinks_idtaglink_seq', 'taglinks', 'idtaglink');
    ALTER TABLE taglinks
        ADD COLUMN IF NOT EXISTS idgroupe integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idtag integer;

    -- tags: Tags (one vocabulary per object type: works 'W', groups 'G', rights lines 'R').
    CREATE SEQUENCE IF NOT EXISTS tags_idtag_seq;
    CREATE TABLE IF NOT EXISTS tags (
        idtag integer NOT NULL DEFAULT nextval('tags_idtag_seq'));
    PERFORM zel_primarykey('tags', 'idtag');
    PERFORM zel_ownsequence('tags_idtag_seq', 'tags', 'idtag');
    ALTER TABLE tags
        ADD COLUMN IF NOT EXISTS color integer,
        ADD COLUMN IF NOT EXISTS name varchar(100),
        ADD COLUMN IF NOT EXISTS objecttype char(1),
        ADD COLUMN IF NOT EXISTS tagtype varchar(50);

    -- territoires: Territories (TIS-N list), loaded from tis2.csv at each upgrade.
    CREATE SEQUENCE IF NOT EXISTS territoires_idterritoire_seq;
    CREATE TABLE IF NOT EXISTS territoires (
        idterritoire integer NOT NULL DEFAULT nextval('territoires_idterritoire_seq'));
    PERFORM zel_primarykey('territoires', 'idterritoire');
    PERFORM zel_ownsequence('territoires_idterritoire_seq', 'territoires', 'idterritoire');
    ALTER TABLE territoires
        ADD COLUMN IF NOT EXISTS isobsolete boolean,
        ADD COLUMN IF NOT EXISTS longcode text,
        ADD COLUMN IF NOT EXISTS members text,
        ADD COLUMN IF NOT EXISTS nom text,
        ADD COLUMN IF NOT EXISTS nom_en text,
        ADD COLUMN IF NOT EXISTS smallcode text,
        ADD COLUMN IF NOT EXISTS tisn integer;

    -- thirdparty: Third parties: suppliers of royalty statements, receivers of catalogue exports,
    -- sources of codes.
    CREATE SEQUENCE IF NOT EXISTS providers_id_seq;
    CREATE TABLE IF NOT EXISTS thirdparty (
        idthirdparty integer NOT NULL DEFAULT nextval('providers_id_seq'),
        nom varchar(50) NOT NULL);
    PERFORM zel_primarykey('thirdparty', 'idthirdparty');
    PERFORM zel_ownsequence('providers_id_seq', 'thirdparty', 'idthirdparty');
    ALTER TABLE thirdparty
        ADD COLUMN IF NOT EXISTS canreceivecatalogues boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS categories varchar(100),
        ADD COLUMN IF NOT EXISTS catexp_mergecreators boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexp_quenz_idactor integer,
        ADD COLUMN IF NOT EXISTS catexp_quenz_idrealm integer,
        ADD COLUMN IF NOT EXISTS catexp_rulesofidsprd integer,
        ADD COLUMN IF NOT EXISTS catexp_sacem_cwr_ignoreornforfilms boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpboem boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpchrono boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpcollectacmechshares boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpcs boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpcs_version integer DEFAULT 2,
        ADD COLUMN IF NOT EXISTS catexpcwr boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpcwr_receiver varchar(5),
        ADD COLUMN IF NOT EXISTS catexpcwr_version varchar(3) DEFAULT '2.1',
        ADD COLUMN IF NOT EXISTS catexpidadsousedlist text,
        ADD COLUMN IF NOT EXISTS catexpignoreterritories boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpirs boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpirs_agency varchar(3),
        ADD COLUMN IF NOT EXISTS catexpmewo boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpmlc boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpreplacelastadmwithidad integer,
        ADD COLUMN IF NOT EXISTS catexprex1 boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexpscpp boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS catexptsul boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS devise varchar(3),
        ADD COLUMN IF NOT EXISTS idcountrygroup integer,
        ADD COLUMN IF NOT EXISTS idterritoire integer,
        ADD COLUMN IF NOT EXISTS nom varchar(50),
        ADD COLUMN IF NOT EXISTS pcttokeep double precision DEFAULT 100,
        ADD COLUMN IF NOT EXISTS registeronlypuresacempublishers boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS variante varchar(100),
        ADD COLUMN IF NOT EXISTS viewsubpublishers boolean DEFAULT false;

    -- thirdpartysprd: Links of a third party to collecting societies.
    CREATE SEQUENCE IF NOT EXISTS thirdpartysprd_idthirdpartysprd_seq;
    CREATE TABLE IF NOT EXISTS thirdpartysprd (
        idthirdpartysprd integer NOT NULL DEFAULT nextval('thirdpartysprd_idthirdpartysprd_seq'),
        idsprd integer NOT NULL,
        idthirdparty integer NOT NULL);
    PERFORM zel_primarykey('thirdpartysprd', 'idthirdpartysprd');
    PERFORM zel_ownsequence('thirdpartysprd_idthirdpartysprd_seq', 'thirdpartysprd', 'idthirdpartysprd');
    ALTER TABLE thirdpartysprd
        ADD COLUMN IF NOT EXISTS idsprd integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer;

    -- tisningroups: Territories of a country group, included or excluded.
    CREATE SEQUENCE IF NOT EXISTS tisningroups_idtisningroups_seq;
    CREATE TABLE IF NOT EXISTS tisningroups (
        idtisningroups integer NOT NULL DEFAULT nextval('tisningroups_idtisningroups_seq'));
    PERFORM zel_primarykey('tisningroups', 'idtisningroups');
    PERFORM zel_ownsequence('tisningroups_idtisningroups_seq', 'tisningroups', 'idtisningroups');
    ALTER TABLE tisningroups
        ADD COLUMN IF NOT EXISTS idcountrygroup integer,
        ADD COLUMN IF NOT EXISTS include boolean DEFAULT true,
        ADD COLUMN IF NOT EXISTS tisn integer;

    -- translations: Translations of tokens per language and context.
    CREATE SEQUENCE IF NOT EXISTS translations_idtrad_seq;
    CREATE TABLE IF NOT EXISTS translations (
        idtrad integer NOT NULL DEFAULT nextval('translations_idtrad_seq'));
    PERFORM zel_primarykey('translations', 'idtrad');
    PERFORM zel_ownsequence('translations_idtrad_seq', 'translations', 'idtrad');
    ALTER TABLE translations
        ADD COLUMN IF NOT EXISTS context text,
        ADD COLUMN IF NOT EXISTS language varchar(2),
        ADD COLUMN IF NOT EXISTS token text,
        ADD COLUMN IF NOT EXISTS translation text;

    -- typescontrats: Types of agreement.
    CREATE TABLE IF NOT EXISTS typescontrats (
        idtypecontrat integer NOT NULL);
    PERFORM zel_primarykey('typescontrats', 'idtypecontrat');
    ALTER TABLE typescontrats
        ADD COLUMN IF NOT EXISTS name text,
        ADD COLUMN IF NOT EXISTS name_en text;

    -- typesfilms: Types of film.
    CREATE TABLE IF NOT EXISTS typesfilms (
        ftype text NOT NULL);
    PERFORM zel_primarykey('typesfilms', 'ftype');
    ALTER TABLE typesfilms
        ADD COLUMN IF NOT EXISTS description text;

    -- typesgroupes: Types of group (catalogue, disc, film, songbook ...).
    CREATE TABLE IF NOT EXISTS typesgroupes (
        idtypegroupe integer NOT NULL);
    PERFORM zel_primarykey('typesgroupes', 'idtypegroupe');
    ALTER TABLE typesgroupes
        ADD COLUMN IF NOT EXISTS nom varchar(30);

    -- typesofrights: Types of rights (royalty kinds); their long names are translations with context
    -- 'TypeOfRights_Royalties_Long'.
    CREATE TABLE IF NOT EXISTS typesofrights (
        idtypeofright integer NOT NULL);
    PERFORM zel_primarykey('typesofrights', 'idtypeofright');
    ALTER TABLE typesofrights
        ADD COLUMN IF NOT EXISTS code text;

    -- ud_amp_persons: Persons in charge (initials) used as "Responsable"/"Administrateur" lookups.
    CREATE SEQUENCE IF NOT EXISTS ud_amp_persons_idperson_seq;
    CREATE TABLE IF NOT EXISTS ud_amp_persons (
        idperson integer NOT NULL DEFAULT nextval('ud_amp_persons_idperson_seq'));
    PERFORM zel_primarykey('ud_amp_persons', 'idperson');
    PERFORM zel_ownsequence('ud_amp_persons_idperson_seq', 'ud_amp_persons', 'idperson');
    ALTER TABLE ud_amp_persons
        ADD COLUMN IF NOT EXISTS initials text;

    -- ud_tvl_references: Physical supports of a work (tapes, CDs...).
    CREATE SEQUENCE IF NOT EXISTS ud_tvl_references_idreference_seq;
    CREATE TABLE IF NOT EXISTS ud_tvl_references (
        idreference integer NOT NULL DEFAULT nextval('ud_tvl_references_idreference_seq'));
    PERFORM zel_primarykey('ud_tvl_references', 'idreference');
    PERFORM zel_ownsequence('ud_tvl_references_idreference_seq', 'ud_tvl_references', 'idreference');
    ALTER TABLE ud_tvl_references
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS producer varchar(100),
        ADD COLUMN IF NOT EXISTS reference varchar(100),
        ADD COLUMN IF NOT EXISTS reftype text,
        ADD COLUMN IF NOT EXISTS storage varchar(100);

    -- verifs: Payout checks of a period: works (or work and import) whose amount in error exceeds the
    -- threshold (filled by calculeverifs).
    CREATE TABLE IF NOT EXISTS verifs (
        accountcode varchar(30));
    ALTER TABLE verifs
        ADD COLUMN IF NOT EXISTS accountcode varchar(30),
        ADD COLUMN IF NOT EXISTS accountname text,
        ADD COLUMN IF NOT EXISTS authors text,
        ADD COLUMN IF NOT EXISTS cocv varchar(10),
        ADD COLUMN IF NOT EXISTS idimport integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idrights text,
        ADD COLUMN IF NOT EXISTS idsocori integer,
        ADD COLUMN IF NOT EXISTS maxpcterr double precision,
        ADD COLUMN IF NOT EXISTS minpcterr double precision,
        ADD COLUMN IF NOT EXISTS montanterreur double precision,
        ADD COLUMN IF NOT EXISTS nomsociete varchar(60),
        ADD COLUMN IF NOT EXISTS substatement text,
        ADD COLUMN IF NOT EXISTS tiers varchar(50),
        ADD COLUMN IF NOT EXISTS titrelong varchar(80);

    -- verifsdetails: Payout check detail of one work (filled by calculeverifsdetails).
    CREATE TABLE IF NOT EXISTS verifsdetails (
        baseredevance double precision);
    ALTER TABLE verifsdetails
        ADD COLUMN IF NOT EXISTS baseredevance double precision,
        ADD COLUMN IF NOT EXISTS cocv text,
        ADD COLUMN IF NOT EXISTS code text,
        ADD COLUMN IF NOT EXISTS comesfrom text,
        ADD COLUMN IF NOT EXISTS conditionname text,
        ADD COLUMN IF NOT EXISTS date_paid date,
        ADD COLUMN IF NOT EXISTS diag text,
        ADD COLUMN IF NOT EXISTS err boolean,
        ADD COLUMN IF NOT EXISTS erreur double precision,
        ADD COLUMN IF NOT EXISTS finalqp double precision,
        ADD COLUMN IF NOT EXISTS idright integer,
        ADD COLUMN IF NOT EXISTS idroy integer,
        ADD COLUMN IF NOT EXISTS idsocori integer,
        ADD COLUMN IF NOT EXISTS idzdroits integer,
        ADD COLUMN IF NOT EXISTS montant double precision,
        ADD COLUMN IF NOT EXISTS nom text,
        ADD COLUMN IF NOT EXISTS nomadreel text,
        ADD COLUMN IF NOT EXISTS nomsociete text,
        ADD COLUMN IF NOT EXISTS numrepart integer,
        ADD COLUMN IF NOT EXISTS pct double precision,
        ADD COLUMN IF NOT EXISTS reversement double precision,
        ADD COLUMN IF NOT EXISTS revtot double precision,
        ADD COLUMN IF NOT EXISTS selectedqp double precision,
        ADD COLUMN IF NOT EXISTS substatement text,
        ADD COLUMN IF NOT EXISTS tagname text,
        ADD COLUMN IF NOT EXISTS titrelong text;

    -- zdroits: Statement work table: computed rights lines of the last statement calculation (filled
    -- by calculedecomptes).
    CREATE UNLOGGED TABLE IF NOT EXISTS zdroits (
        idzdroits integer NOT NULL);
    PERFORM zel_primarykey('zdroits', 'idzdroits');
    ALTER TABLE zdroits
        ADD COLUMN IF NOT EXISTS accountcode text,
        ADD COLUMN IF NOT EXISTS accountpaidcode text,
        ADD COLUMN IF NOT EXISTS date_paid date,
        ADD COLUMN IF NOT EXISTS date_paid_initial date,
        ADD COLUMN IF NOT EXISTS dateorigine date,
        ADD COLUMN IF NOT EXISTS devise text,
        ADD COLUMN IF NOT EXISTS episodetitle text,
        ADD COLUMN IF NOT EXISTS filmtitle text,
        ADD COLUMN IF NOT EXISTS idfamilyofrights integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idterritoire integer,
        ADD COLUMN IF NOT EXISTS idthirdparty integer,
        ADD COLUMN IF NOT EXISTS libelle1 varchar(200),
        ADD COLUMN IF NOT EXISTS libelle2 varchar(200),
        ADD COLUMN IF NOT EXISTS montant double precision,
        ADD COLUMN IF NOT EXISTS provenance text,
        ADD COLUMN IF NOT EXISTS qprecue double precision,
        ADD COLUMN IF NOT EXISTS qte integer,
        ADD COLUMN IF NOT EXISTS refalbum text,
        ADD COLUMN IF NOT EXISTS typedroits integer;

    -- zquoteparts: Statement work table: computed shares of each rights holder in each computed line.
    CREATE UNLOGGED TABLE IF NOT EXISTS zquoteparts (
        baseredevance double precision);
    ALTER TABLE zquoteparts
        ADD COLUMN IF NOT EXISTS baseredevance double precision,
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idoeu integer,
        ADD COLUMN IF NOT EXISTS idsoc integer,
        ADD COLUMN IF NOT EXISTS idzdroits integer,
        ADD COLUMN IF NOT EXISTS selectedqp double precision;
    -- A group of headings is read under two key names: the configuration page
    -- writes idgrouperub, the lookups read id.
    ALTER TABLE groupesrubriques
        ADD COLUMN IF NOT EXISTS id integer GENERATED ALWAYS AS (idgrouperub) STORED;

    -- One configuration row, and only one.
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = 'config'::regclass
                                                  AND conname = 'config_single_row') THEN
        ALTER TABLE config ADD CONSTRAINT config_single_row CHECK (idconfig = 1);
    END IF;

    -- Life state of a work: NULL active, 1 lost, 2 pending import, 3 cue sheet,
    -- 4 template.
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = 'oeu'::regclass
                                                  AND conname = 'oeu_workstatus_check') THEN
        BEGIN
            ALTER TABLE oeu ADD CONSTRAINT oeu_workstatus_check
                CHECK (workstatus IS NULL OR workstatus BETWEEN 1 AND 4);
        EXCEPTION WHEN check_violation THEN
            ALTER TABLE oeu ADD CONSTRAINT oeu_workstatus_check
                CHECK (workstatus IS NULL OR workstatus BETWEEN 1 AND 4) NOT VALID;
        END;
    END IF;

    -- The kinds of import.
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = 'imports'::regclass
                                                  AND conname = 'imports_itype_check') THEN
        BEGIN
            ALTER TABLE imports ADD CONSTRAINT imports_itype_check
                CHECK (itype IS NULL OR itype IN ('RIGHTS', 'CATALOGUE', 'BulkImport',
                                                  'REPARTDG', 'REPARTPHO', 'DDIRECTS'));
        EXCEPTION WHEN check_violation THEN
            ALTER TABLE imports ADD CONSTRAINT imports_itype_check
                CHECK (itype IS NULL OR itype IN ('RIGHTS', 'CATALOGUE', 'BulkImport',
                                                  'REPARTDG', 'REPARTPHO', 'DDIRECTS')) NOT VALID;
        END;
    END IF;

    -- Unique keys that inserts with ON CONFLICT DO NOTHING, and the matching
    -- memories of the imports, rely on.
    PERFORM zel_unique('oegroupes', 'oegroupes_idoeu_idgroupe_key', 'idoeu', 'idgroupe');
    PERFORM zel_unique('subtitles', 'subtitles_idoeu_title_key', 'idoeu', 'title');
    PERFORM zel_unique('bmdocitem', 'bmdocitem_idbmdoc_idoeu_key', 'idbmdoc', 'idoeu');
    PERFORM zel_unique('agreementsgroups', 'agreementsgroups_idagreement_idgroupe_key', 'idagreement', 'idgroupe');
    PERFORM zel_unique('groupesadlink', 'groupesadlink_idadgroupe_idadmembre_key', 'idadgroupe', 'idadmembre');
    PERFORM zel_unique('registrationtracking', 'registrationtracking_value_key',
                       'idthirdparty', 'partner', 'regtype', 'regvalue');
    PERFORM zel_unique('registrationtracking', 'registrationtracking_seq_key',
                       'idthirdparty', 'partner', 'regtype', 'seq');
    PERFORM zel_unique('codes', 'codes_idthirdparty_codetype_title_key', 'idthirdparty', 'codetype', 'title');
    PERFORM zel_unique('correspfamilies', 'correspfamilies_idthirdparty_familyofrights_text_key',
                       'idthirdparty', 'familyofrights_text');
    PERFORM zel_unique('corresppays', 'corresppays_idthirdparty_libellepays_key', 'idthirdparty', 'libellepays');
    PERFORM zel_unique('corresptypesdroits', 'corresptypesdroits_idthirdparty_libelle_key', 'idthirdparty', 'libelle');
    PERFORM zel_unique('translations', 'translations_language_context_token_key', 'language', 'context', 'token');
    PERFORM zel_unique('territoires', 'territoires_tisn_key', 'tisn');
    -- A work has one recording per ISRC code. Only the ISRC rows: the other
    -- code types legitimately repeat (several title-and-authors rows with an
    -- empty code, for instance).
    IF to_regclass(format('%I.%I', sch, 'codesoeuvres_isrc_key')) IS NULL THEN
        BEGIN
            CREATE UNIQUE INDEX codesoeuvres_isrc_key ON codesoeuvres (idoeu, code) WHERE codetype = 'ISRC';
        EXCEPTION WHEN unique_violation THEN
            RAISE WARNING 'upgradedb: codes ISRC en double, index codesoeuvres_isrc_key absent (%)', SQLERRM;
        END;
    END IF;

    -- References. Deleting a work, a group or an agreement deletes only that
    -- row: what hangs from it goes with it (CASCADE) or is detached from it
    -- (SET NULL: royalty lines, invoice lines, references kept for history).
    -- A rights holder still used by copyright lines, agreements, balances,
    -- payments or credits cannot be deleted (NO ACTION): the deletion fails
    -- and nothing is lost.
    PERFORM zel_foreignkey('autorisations', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('codesoeuvres', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('copyrightad', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('royaltiesad', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('doeu', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('foeu', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('roeu', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('exploitations_cine_oeuvres', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('exploitations_pubs', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('oegroupes', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('taglinks', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('subtitles', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('importdetails', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('exports_oeuvres', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('ud_tvl_references', 'idoeu', 'oeu', 'idoeu', 'CASCADE');
    PERFORM zel_foreignkey('rights', 'idoeu', 'oeu', 'idoeu', 'SET NULL');
    PERFORM zel_foreignkey('bmdocitem', 'idoeu', 'oeu', 'idoeu', 'SET NULL');
    PERFORM zel_foreignkey('exports', 'idoeu', 'oeu', 'idoeu', 'SET NULL');
    PERFORM zel_foreignkey('rights', 'idcodeoeuvre', 'codesoeuvres', 'idcodeoeuvre', 'SET NULL');
    PERFORM zel_foreignkey('bmdocitem', 'idcodeoeuvre', 'codesoeuvres', 'idcodeoeuvre', 'SET NULL');
    PERFORM zel_foreignkey('copyrightad', 'parent', 'copyrightad', 'idcopyright', 'SET NULL');

    PERFORM zel_foreignkey('oegroupes', 'idgroupe', 'groupes', 'idgroupe', 'CASCADE');
    PERFORM zel_foreignkey('taglinks', 'idgroupe', 'groupes', 'idgroupe', 'CASCADE');
    PERFORM zel_foreignkey('agreementsgroups', 'idgroupe', 'groupes', 'idgroupe', 'CASCADE');
    PERFORM zel_foreignkey('codes', 'idgroupe', 'groupes', 'idgroupe', 'CASCADE');
    PERFORM zel_foreignkey('subtitles', 'idgroupe', 'groupes', 'idgroupe', 'SET NULL');
    PERFORM zel_foreignkey('rights', 'idgroupe', 'groupes', 'idgroupe', 'SET NULL');
    PERFORM zel_foreignkey('taglinks', 'idtag', 'tags', 'idtag', 'CASCADE');

    PERFORM zel_foreignkey('royaltiesad', 'idagreement', 'agreements', 'idagreement', 'CASCADE');
    PERFORM zel_foreignkey('agreementsgroups', 'idagreement', 'agreements', 'idagreement', 'CASCADE');
    PERFORM zel_foreignkey('agreementsactors', 'idagreement', 'agreements', 'idagreement', 'CASCADE');
    PERFORM zel_foreignkey('agreementcreatorcmos', 'idagreement', 'agreements', 'idagreement', 'CASCADE');
    PERFORM zel_foreignkey('agreementpublishers', 'idagreement', 'agreements', 'idagreement', 'CASCADE');
    PERFORM zel_foreignkey('groupes', 'idagreement', 'agreements', 'idagreement', 'SET NULL');
    PERFORM zel_foreignkey('copyrightad', 'idagreement', 'agreements', 'idagreement', 'SET NULL');
    PERFORM zel_foreignkey('groupesadlink', 'idagreement', 'agreements', 'idagreement', 'SET NULL');

    PERFORM zel_foreignkey('copyrightad', 'idad', 'ad', 'idad', 'NO ACTION');
    PERFORM zel_foreignkey('agreementsactors', 'idactor', 'ad', 'idad', 'NO ACTION');
    PERFORM zel_foreignkey('soldes', 'idad', 'ad', 'idad', 'NO ACTION');
    PERFORM zel_foreignkey('payments', 'idad', 'ad', 'idad', 'NO ACTION');
    PERFORM zel_foreignkey('creditsex', 'idad', 'ad', 'idad', 'NO ACTION');
    PERFORM zel_foreignkey('bmdocs', 'idad', 'ad', 'idad', 'NO ACTION');
    PERFORM zel_foreignkey('royaltiesad', 'idad', 'ad', 'idad', 'CASCADE');
    PERFORM zel_foreignkey('codesad', 'idad', 'ad', 'idad', 'CASCADE');
    PERFORM zel_foreignkey('groupesadlink', 'idadgroupe', 'ad', 'idad', 'CASCADE');
    PERFORM zel_foreignkey('groupesadlink', 'idadmembre', 'ad', 'idad', 'CASCADE');
    PERFORM zel_foreignkey('deceasedadlinks', 'idadalive', 'ad', 'idad', 'CASCADE');
    PERFORM zel_foreignkey('deceasedadlinks', 'idaddeceased', 'ad', 'idad', 'CASCADE');
    PERFORM zel_foreignkey('agreementpublishers', 'idactor', 'ad', 'idad', 'CASCADE');
    PERFORM zel_foreignkey('ad', 'idadapayer', 'ad', 'idad', 'SET NULL');
    PERFORM zel_foreignkey('ad', 'idactor_template', 'ad', 'idad', 'SET NULL');
    PERFORM zel_foreignkey('thirdparty', 'catexp_quenz_idactor', 'ad', 'idad', 'SET NULL');
    PERFORM zel_foreignkey('thirdparty', 'catexpreplacelastadmwithidad', 'ad', 'idad', 'SET NULL');
    PERFORM zel_foreignkey('societes', 'idactorsolorealm', 'ad', 'idad', 'SET NULL');

    PERFORM zel_foreignkey('dyncondfields', 'iddyncondition', 'dynconditions', 'iddyncondition', 'CASCADE');
    -- A condition that rates use cannot be deleted: detached, those rates would
    -- apply to the lines the condition left out. Older databases detached them
    -- (SET NULL); their constraint is replaced, NOT VALID where older rates
    -- already name a condition that is gone.
    IF EXISTS (SELECT 1 FROM pg_constraint
                WHERE conrelid = to_regclass(format('%I.%I', sch, 'royaltiesad'))
                  AND conname = 'royaltiesad_iddyncondition_fkey' AND confdeltype <> 'a') THEN
        EXECUTE format('ALTER TABLE %I.%I DROP CONSTRAINT %I', sch, 'royaltiesad', 'royaltiesad_iddyncondition_fkey');
    END IF;
    PERFORM zel_foreignkey('royaltiesad', 'iddyncondition', 'dynconditions', 'iddyncondition', 'NO ACTION');
    PERFORM zel_foreignkey('royaltiesad', 'idstyle', 'styles', 'idstyle', 'SET NULL');
    PERFORM zel_foreignkey('ltfields', 'idlisttemplate', 'listtemplates', 'idlisttemplate', 'CASCADE');
    PERFORM zel_foreignkey('listitems', 'listname', 'lists', 'listname', 'CASCADE');
    PERFORM zel_foreignkey('bmactproperties', 'listname', 'lists', 'listname', 'SET NULL');
    PERFORM zel_foreignkey('bmdocitem', 'idbmdoc', 'bmdocs', 'idbmdoc', 'CASCADE');
    PERFORM zel_foreignkey('bmdocspayments', 'idbmdoc', 'bmdocs', 'idbmdoc', 'CASCADE');
    PERFORM zel_foreignkey('bmdocs', 'idbmdocparent', 'bmdocs', 'idbmdoc', 'SET NULL');
    PERFORM zel_foreignkey('rights', 'idbmdoc', 'bmdocs', 'idbmdoc', 'SET NULL');
    PERFORM zel_foreignkey('bmactproperties', 'idbmactivity', 'bmactivities', 'idbmactivity', 'CASCADE');
    PERFORM zel_foreignkey('bmacttemplates', 'idbmactivity', 'bmactivities', 'idbmactivity', 'CASCADE');
    PERFORM zel_foreignkey('bmdocs', 'idbmactivity', 'bmactivities', 'idbmactivity', 'SET NULL');
    PERFORM zel_foreignkey('bmacttemplates', 'iddocumenttemplate', 'documenttemplates', 'iddocumenttemplate', 'CASCADE');
    PERFORM zel_foreignkey('exports_oeuvres', 'idexport', 'exports', 'idexport', 'CASCADE');
    PERFORM zel_foreignkey('exploitations_cine_oeuvres', 'id_exploit_cine_film',
                           'exploitations_cine_films', 'id_exploit_cine_film', 'CASCADE');
    PERFORM zel_foreignkey('exploitations_cine_autorisations', 'id_exploit_cine_film',
                           'exploitations_cine_films', 'id_exploit_cine_film', 'CASCADE');
    PERFORM zel_foreignkey('doeu', 'id_disque', 'disques', 'id_disque', 'CASCADE');
    PERFORM zel_foreignkey('groupesdisqueslink', 'id_disque', 'disques', 'id_disque', 'CASCADE');
    PERFORM zel_foreignkey('groupesdisqueslink', 'id_groupesdisques', 'groupesdisques', 'id_groupesdisques', 'CASCADE');
    PERFORM zel_foreignkey('groupesdisquessuivi', 'id_groupesdisques', 'groupesdisques', 'id_groupesdisques', 'CASCADE');
    PERFORM zel_foreignkey('tisningroups', 'idcountrygroup', 'countrygroups', 'idcountrygroup', 'CASCADE');
    PERFORM zel_foreignkey('thirdpartysprd', 'idthirdparty', 'thirdparty', 'idthirdparty', 'CASCADE');
    PERFORM zel_foreignkey('rubsdugroupe', 'idgrouperub', 'groupesrubriques', 'idgrouperub', 'CASCADE');
    -- A deleted client leaves its rights holders without a client; a client still
    -- named by an agreement's parties cannot be deleted.
    PERFORM zel_foreignkey('ad', 'idclient', 'clients', 'idclient', 'SET NULL');
    PERFORM zel_foreignkey('agreementsactors', 'idclient', 'clients', 'idclient', 'NO ACTION');

    -- Own companies and third parties. One that stored data still names cannot be
    -- deleted (NO ACTION): agreements, invoices, balances, payments, works, rights
    -- lines, imports, rates and codes would be left naming a row that is gone. A
    -- third party's matching memories go with it. Where older rows already name a
    -- missing row the reference is added NOT VALID, which still refuses the delete.
    PERFORM zel_foreignkey(t, 'idsociete', 'societes', 'idsociete', 'NO ACTION')
       FROM unnest(ARRAY['agreements', 'bmdocs', 'clients', 'creditsex', 'oeu', 'payments', 'soldes']) AS t;
    PERFORM zel_foreignkey(t, 'idthirdparty', 'thirdparty', 'idthirdparty', 'NO ACTION')
       FROM unnest(ARRAY['ad', 'codesad', 'codesoeuvres', 'copyrightad', 'exports', 'importdetails', 'imports',
                         'oeu', 'registrationtracking', 'rights', 'royaltiesad']) AS t;
    PERFORM zel_foreignkey(t, 'idthirdparty', 'thirdparty', 'idthirdparty', 'CASCADE')
       FROM unnest(ARRAY['codes', 'correspfamilies', 'corresppays', 'corresptypesdroits']) AS t;
    -- The delete of a company or a third party checks these columns.
    CREATE INDEX IF NOT EXISTS rights_idthirdparty_idx ON rights (idthirdparty);
    CREATE INDEX IF NOT EXISTS importdetails_idthirdparty_idx ON importdetails (idthirdparty);
    CREATE INDEX IF NOT EXISTS imports_idthirdparty_idx ON imports (idthirdparty);
    CREATE INDEX IF NOT EXISTS oeu_idthirdparty_idx ON oeu (idthirdparty);
    CREATE INDEX IF NOT EXISTS oeu_idsociete_idx ON oeu (idsociete);
    CREATE INDEX IF NOT EXISTS copyrightad_idthirdparty_idx ON copyrightad (idthirdparty);
    CREATE INDEX IF NOT EXISTS royaltiesad_idthirdparty_idx ON royaltiesad (idthirdparty);
    CREATE INDEX IF NOT EXISTS codesoeuvres_idthirdparty_idx ON codesoeuvres (idthirdparty);
    CREATE INDEX IF NOT EXISTS codesad_idthirdparty_idx ON codesad (idthirdparty);
    CREATE INDEX IF NOT EXISTS ad_idthirdparty_idx ON ad (idthirdparty);
    CREATE INDEX IF NOT EXISTS exports_idthirdparty_idx ON exports (idthirdparty);
    CREATE INDEX IF NOT EXISTS soldes_idsociete_idx ON soldes (idsociete);
    CREATE INDEX IF NOT EXISTS payments_idsociete_idx ON payments (idsociete);
    CREATE INDEX IF NOT EXISTS creditsex_idsociete_idx ON creditsex (idsociete);
    CREATE INDEX IF NOT EXISTS agreements_idsociete_idx ON agreements (idsociete);

    -- Indexes on the columns that deletions follow and that lists join on.
    CREATE INDEX IF NOT EXISTS rights_idoeu_idx ON rights (idoeu);
    CREATE INDEX IF NOT EXISTS rights_idimport_idx ON rights (idimport);
    CREATE INDEX IF NOT EXISTS rights_date_paid_idx ON rights (date_paid);
    CREATE INDEX IF NOT EXISTS rights_idgroupe_idx ON rights (idgroupe);
    CREATE INDEX IF NOT EXISTS rights_idcodeoeuvre_idx ON rights (idcodeoeuvre);
    CREATE INDEX IF NOT EXISTS rights_idbmdoc_idx ON rights (idbmdoc);
    CREATE INDEX IF NOT EXISTS copyrightad_idoeu_idx ON copyrightad (idoeu);
    CREATE INDEX IF NOT EXISTS copyrightad_idad_idx ON copyrightad (idad);
    CREATE INDEX IF NOT EXISTS copyrightad_idagreement_idx ON copyrightad (idagreement);
    CREATE INDEX IF NOT EXISTS copyrightad_parent_idx ON copyrightad (parent);
    CREATE INDEX IF NOT EXISTS royaltiesad_idoeu_idx ON royaltiesad (idoeu);
    CREATE INDEX IF NOT EXISTS royaltiesad_idad_idx ON royaltiesad (idad);
    CREATE INDEX IF NOT EXISTS royaltiesad_idagreement_idx ON royaltiesad (idagreement);
    CREATE INDEX IF NOT EXISTS codesoeuvres_idoeu_idx ON codesoeuvres (idoeu);
    CREATE INDEX IF NOT EXISTS codesoeuvres_code_idx ON codesoeuvres (code);
    CREATE INDEX IF NOT EXISTS codesad_idad_idx ON codesad (idad);
    CREATE INDEX IF NOT EXISTS codesad_code_idx ON codesad (code);
    CREATE INDEX IF NOT EXISTS oegroupes_idgroupe_idx ON oegroupes (idgroupe);
    CREATE INDEX IF NOT EXISTS taglinks_idoeu_idx ON taglinks (idoeu);
    CREATE INDEX IF NOT EXISTS taglinks_idgroupe_idx ON taglinks (idgroupe);
    CREATE INDEX IF NOT EXISTS taglinks_idtag_idx ON taglinks (idtag);
    CREATE INDEX IF NOT EXISTS importdetails_idoeu_idx ON importdetails (idoeu);
    CREATE INDEX IF NOT EXISTS exports_oeuvres_idexport_idx ON exports_oeuvres (idexport);
    CREATE INDEX IF NOT EXISTS exports_oeuvres_idoeu_idx ON exports_oeuvres (idoeu);
    CREATE INDEX IF NOT EXISTS oeu_idimport_idx ON oeu (idimport);
    CREATE INDEX IF NOT EXISTS oeu_calc_search_idx ON oeu USING gin (calc_search);
    CREATE INDEX IF NOT EXISTS ad_idimport_idx ON ad (idimport);
    -- The start reads the actor templates; without it, every holder is scanned.
    CREATE INDEX IF NOT EXISTS ad_templates_nom_idx ON ad (nom) WHERE actortype = 4;
    CREATE INDEX IF NOT EXISTS agreementsactors_idagreement_idx ON agreementsactors (idagreement);
    CREATE INDEX IF NOT EXISTS agreementsactors_idactor_idx ON agreementsactors (idactor);
    CREATE INDEX IF NOT EXISTS groupesadlink_idadmembre_idx ON groupesadlink (idadmembre);
    CREATE INDEX IF NOT EXISTS zquoteparts_idzdroits_idx ON zquoteparts (idzdroits);

    -- Columns the database keeps itself.
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'exports'::regclass
                                               AND tgname = 'exports_canonicalname') THEN
        CREATE TRIGGER exports_canonicalname
            BEFORE INSERT OR UPDATE OF nomfichier ON exports
            FOR EACH ROW EXECUTE FUNCTION zel_exports_canonicalname();
        PERFORM set_config('myvars.skipaudit', 'TRUE', true);
        UPDATE exports SET nomfichier = nomfichier WHERE nomfichier IS NOT NULL AND canonicalname IS NULL;
        PERFORM set_config('myvars.skipaudit', COALESCE(prev_skipaudit, ''), true);
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'bmdocs'::regclass
                                               AND tgname = 'bmdocs_number') THEN
        CREATE TRIGGER bmdocs_number
            BEFORE INSERT OR UPDATE ON bmdocs
            FOR EACH ROW EXECUTE FUNCTION zel_bmdocs_number();
    END IF;
    CREATE INDEX IF NOT EXISTS bmdocs_idsociete_doctype_idx ON bmdocs (idsociete, doctype);
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'oeu'::regclass
                                               AND tgname = 'oeu_calc_search') THEN
        CREATE TRIGGER oeu_calc_search
            BEFORE INSERT OR UPDATE OF titrelong, soustitre, soustitre3, interprete, nomauteurs,
                                       fromalbum, cotage, cocv, calc_search ON oeu
            FOR EACH ROW EXECUTE FUNCTION zel_oeu_calc_search();
        -- Works stored before the trigger existed: their key, without
        -- recording each work in the audit trail.
        PERFORM set_config('myvars.skipaudit', 'TRUE', true);
        UPDATE oeu SET titrelong = titrelong WHERE calc_search IS NULL;
        PERFORM set_config('myvars.skipaudit', COALESCE(prev_skipaudit, ''), true);
    END IF;

    -- The title search compares stored keys (prefix and contains searches
    -- both use the trigram indexes; the holders' names are searched as they
    -- are, with ILIKE).
    ALTER TABLE oeu ADD COLUMN IF NOT EXISTS titlekey text;
    ALTER TABLE subtitles ADD COLUMN IF NOT EXISTS titlekey text;
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'oeu'::regclass
                                               AND tgname = 'oeu_titlekey') THEN
        CREATE TRIGGER oeu_titlekey
            BEFORE INSERT OR UPDATE OF titrelong, titlekey ON oeu
            FOR EACH ROW EXECUTE FUNCTION zel_oeu_titlekey();
        PERFORM set_config('myvars.skipaudit', 'TRUE', true);
        UPDATE oeu SET titrelong = titrelong WHERE titlekey IS DISTINCT FROM titlekey(titrelong);
        PERFORM set_config('myvars.skipaudit', COALESCE(prev_skipaudit, ''), true);
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'subtitles'::regclass
                                               AND tgname = 'subtitles_titlekey') THEN
        CREATE TRIGGER subtitles_titlekey
            BEFORE INSERT OR UPDATE OF title, titlekey ON subtitles
            FOR EACH ROW EXECUTE FUNCTION zel_subtitles_titlekey();
        PERFORM set_config('myvars.skipaudit', 'TRUE', true);
        UPDATE subtitles SET title = title WHERE titlekey IS DISTINCT FROM titlekey(title);
        PERFORM set_config('myvars.skipaudit', COALESCE(prev_skipaudit, ''), true);
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'copyrightad'::regclass
                                               AND tgname = 'copyrightad_matchparent') THEN
        CREATE TRIGGER copyrightad_matchparent
            AFTER INSERT ON copyrightad
            REFERENCING NEW TABLE AS newlines
            FOR EACH STATEMENT EXECUTE FUNCTION zel_copyrightad_matchparent();
    END IF;
    -- A work's ISWC and a holder's IPI number follow the codes typed for them.
    FOR code_column IN
        SELECT * FROM (VALUES ('codesoeuvres', 'codesoeuvres_iswc', 'ISWC', 'idoeu', 'oeu', 'iswc', 'idcodeoeuvre'),
                              ('codesad', 'codesad_codeipi', 'IPI', 'idad', 'ad', 'codeipi', 'idcodead'))
               AS v(codes, trg, kind, owner, target, col, codekey)
    LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = code_column.codes::regclass
                                                   AND tgname = code_column.trg) THEN
            EXECUTE format('CREATE TRIGGER %I AFTER INSERT OR UPDATE OR DELETE ON %I FOR EACH ROW '
                           'EXECUTE FUNCTION zel_codes_sync_owner(%L, %L, %L, %L, %L)',
                           code_column.trg, code_column.codes, code_column.kind, code_column.owner,
                           code_column.target, code_column.col, code_column.codekey);
            -- Codes typed before the trigger existed reach the owners that show none.
            PERFORM set_config('myvars.skipaudit', 'TRUE', true);
            EXECUTE format('SELECT zel_sync_code_column(%1$L, %2$L, %3$L, %4$L, %5$L, %6$L, t.%4$I) FROM %1$I t '
                           'WHERE COALESCE(t.%2$I, '''') = '''' AND EXISTS (SELECT 1 FROM %3$I k '
                           'WHERE k.%4$I = t.%4$I AND upper(btrim(k.codetype)) = %6$L '
                           'AND COALESCE(btrim(k.code), '''') <> '''')',
                           code_column.target, code_column.col, code_column.codes, code_column.owner,
                           code_column.codekey, code_column.kind);
            PERFORM set_config('myvars.skipaudit', COALESCE(prev_skipaudit, ''), true);
        END IF;
    END LOOP;
    CREATE INDEX IF NOT EXISTS oeu_titlekey_trgm_idx ON oeu USING gin (titlekey gin_trgm_ops);
    CREATE INDEX IF NOT EXISTS subtitles_titlekey_trgm_idx ON subtitles USING gin (titlekey gin_trgm_ops);
    CREATE INDEX IF NOT EXISTS ad_nom_trgm_idx ON ad USING gin (nom gin_trgm_ops);

    -- The names of the rights holders of each work, refreshed on demand
    -- ("REFRESH MATERIALIZED VIEW nomsad").
    CREATE MATERIALIZED VIEW IF NOT EXISTS nomsad AS
        SELECT ca.idoeu,
               string_agg(DISTINCT COALESCE(NULLIF(a.shortname, ''), a.nom), ', ') AS noms
          FROM copyrightad ca JOIN ad a ON a.idad = ca.idad
         GROUP BY ca.idoeu;
    CREATE UNIQUE INDEX IF NOT EXISTS nomsad_idoeu_key ON nomsad (idoeu);

    -- Statement computation: the run stamp, the columns the computation adds
    -- to its work tables, and the keys that keep the client's joins from
    -- doubling lines.
    CREATE SEQUENCE IF NOT EXISTS zdroits_idzdroits_seq;
    CREATE SEQUENCE IF NOT EXISTS zcalcinfo_idcalc_seq;
    CREATE UNLOGGED TABLE IF NOT EXISTS zcalcinfo (
        idcalc bigint NOT NULL);
    ALTER TABLE zcalcinfo
        ADD COLUMN IF NOT EXISTS datemin date,
        ADD COLUMN IF NOT EXISTS datemax date,
        ADD COLUMN IF NOT EXISTS typesmask bigint,
        ADD COLUMN IF NOT EXISTS ignorecp boolean,
        ADD COLUMN IF NOT EXISTS username text,
        ADD COLUMN IF NOT EXISTS started timestamptz,
        ADD COLUMN IF NOT EXISTS finished timestamptz,
        ADD COLUMN IF NOT EXISTS nlines bigint,
        ADD COLUMN IF NOT EXISTS nshares bigint,
        ADD COLUMN IF NOT EXISTS total double precision,
        ADD COLUMN IF NOT EXISTS warnings text[],
        ADD COLUMN IF NOT EXISTS outdated timestamptz;
    PERFORM zel_primarykey('zcalcinfo', 'idcalc');
    PERFORM zel_ownsequence('zcalcinfo_idcalc_seq', 'zcalcinfo', 'idcalc');
    ALTER TABLE zdroits ALTER COLUMN idzdroits SET DEFAULT nextval('zdroits_idzdroits_seq');
    PERFORM zel_ownsequence('zdroits_idzdroits_seq', 'zdroits', 'idzdroits');
    ALTER TABLE zdroits
        ADD COLUMN IF NOT EXISTS idright integer;
    ALTER TABLE zquoteparts
        ADD COLUMN IF NOT EXISTS idroyalty integer,
        ADD COLUMN IF NOT EXISTS niveau char(1),
        ADD COLUMN IF NOT EXISTS idagreement integer,
        ADD COLUMN IF NOT EXISTS iddyncondition integer,
        ADD COLUMN IF NOT EXISTS idadregle integer,
        ADD COLUMN IF NOT EXISTS ssd char(1),
        ADD COLUMN IF NOT EXISTS ssr char(1),
        ADD COLUMN IF NOT EXISTS qprecue double precision;
    -- A share without base counts at 100 %, never as an unknown amount.
    UPDATE zquoteparts SET baseredevance = 100 WHERE baseredevance IS NULL;
    ALTER TABLE zquoteparts ALTER COLUMN baseredevance SET DEFAULT 100;
    ALTER TABLE zquoteparts ALTER COLUMN baseredevance SET NOT NULL;
    ALTER TABLE estimation
        ADD COLUMN IF NOT EXISTS idcalc bigint;
    CREATE INDEX IF NOT EXISTS zquoteparts_idad_idsoc_idx ON zquoteparts (idad, idsoc);
    CREATE INDEX IF NOT EXISTS zquoteparts_idoeu_idsoc_idx ON zquoteparts (idoeu, idsoc);
    CREATE INDEX IF NOT EXISTS zdroits_idoeu_idx ON zdroits (idoeu);
    -- The permanent estimation and check tables are only the models of each
    -- session's own tables: rows left there by an older version are stale.
    TRUNCATE estimation, verifs, verifsdetails;
    -- Line currencies have four characters: so do the balances, payments,
    -- credits, the configured currency and the pair it converts into.
    PERFORM zel_widen_varchar('soldes', 'currency', 4);
    PERFORM zel_widen_varchar('payments', 'currency', 4);
    PERFORM zel_widen_varchar('creditsex', 'currency', 4);
    PERFORM zel_widen_varchar('config', 'monnaie', 4);
    PERFORM zel_widen_varchar('parites', 'codedest', 4);
    -- A person's own statement and his heir statement are two accounts: each
    -- has its own balances and its own payments.
    ALTER TABLE soldes ADD COLUMN IF NOT EXISTS isheritier boolean NOT NULL DEFAULT false;
    ALTER TABLE payments ADD COLUMN IF NOT EXISTS isheritier boolean NOT NULL DEFAULT false;
    -- One pair per currency couple and one link per deceased and heir: a
    -- second row would double the lines of the statements that join them.
    IF to_regclass(format('%I.%I', sch, 'parites_code_codedest_key')) IS NULL THEN
        BEGIN
            CREATE UNIQUE INDEX parites_code_codedest_key ON parites (upper(code), upper(codedest));
        EXCEPTION WHEN unique_violation THEN
            RAISE WARNING 'upgradedb: parités en double, clé unique absente : %', zel_duplicate_pairs();
        END;
    END IF;
    IF to_regclass(format('%I.%I', sch, 'deceasedadlinks_idaddeceased_idadalive_key')) IS NULL THEN
        BEGIN
            CREATE UNIQUE INDEX deceasedadlinks_idaddeceased_idadalive_key
                ON deceasedadlinks (idaddeceased, idadalive);
        EXCEPTION WHEN unique_violation THEN
            RAISE WARNING 'upgradedb: liens d''héritiers en double, clé unique absente : %',
                zel_duplicate_heirlinks();
        END;
    END IF;

    PERFORM zel_setowner();
END
$upgrade$;
