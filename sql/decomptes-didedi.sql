-- Server code of the royalty statements. Loaded at every start and on demand;
-- every definition here is a CREATE OR REPLACE so that the file can run any
-- number of times. The tables it fills (zdroits, zquoteparts, zcalcinfo)
-- belong to the schema (upgradedb).
--
-- calculedecomptes computes, for every royalty line of a period, the share of
-- each rights holder. How rates, shares and companies are chosen is written
-- down in docs/statement-computation.md; this file keeps to it.

-- The rates a royalty row gives to the kinds of rights 1 to 22, by kind. A
-- foreign twin without rate of its own takes the catch-all foreign rate; any
-- other missing rate is 0. Read once per row, then indexed by kind.
CREATE OR REPLACE FUNCTION zel_royaltyrates(r royaltiesad)
RETURNS double precision[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT ARRAY[COALESCE(r.qpdep, 0), COALESCE(r.qpdrm, 0), COALESCE(r.qpphono, 0), COALESCE(r.qpdivers, 0),
                 COALESCE(r.qpetranger, 0), COALESCE(r.qppartitions, 0), COALESCE(r.qprecueils, 0),
                 COALESCE(r.qplicences, 0), COALESCE(r.qpetdep, r.qpetranger, 0),
                 COALESCE(r.qpetdrm, r.qpetranger, 0), COALESCE(r.qpetphono, r.qpetranger, 0),
                 COALESCE(r.qpetdivers, r.qpetranger, 0), COALESCE(r.qpetpartitions, r.qpetranger, 0),
                 COALESCE(r.qpetrecueils, r.qpetranger, 0), COALESCE(r.qpetlicences, r.qpetranger, 0),
                 COALESCE(r.qpautre1, 0), COALESCE(r.qpautre2, 0), COALESCE(r.qpautre3, 0),
                 COALESCE(r.qpautre4, 0), COALESCE(r.qpautre5, 0), COALESCE(r.qpmaster, 0),
                 COALESCE(r.qpvoisins, 0)]::double precision[]
$$;

-- The copyright column (split key 1 to 10) that shares a kind of rights among
-- co-holders when the royalty row names none. Not STRICT, so that the planner
-- inlines the CASE into the statement that reads it for every line.
CREATE OR REPLACE FUNCTION zel_defaultsplitkey(kind integer)
RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT CASE
        WHEN kind IN (1, 2, 3) THEN kind
        WHEN kind IN (4, 5, 9, 12) THEN 5
        WHEN kind IN (8, 15) THEN 6
        WHEN kind IN (6, 7, 10, 11, 13, 14) THEN 4
        ELSE 10
    END
$$;

-- The bit mask of periodes.typesofrights for the 21 flags.
CREATE OR REPLACE FUNCTION zel_typesmask(flags boolean[])
RETURNS bigint
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT COALESCE(sum(1::bigint << (i - 1)), 0)::bigint
      FROM generate_subscripts(flags, 1) AS i
     WHERE flags[i]
$$;

-- Drops a temporary table of this session when it exists (without the
-- "does not exist" notice, which would only clutter the run's journal).
CREATE OR REPLACE FUNCTION zel_droptemp(tbl text)
RETURNS void
LANGUAGE plpgsql
AS $$
BEGIN
    IF to_regclass(format('pg_temp.%I', tbl)) IS NOT NULL THEN
        EXECUTE format('DROP TABLE pg_temp.%I', tbl);
    END IF;
END
$$;

-- Gathers the statistics of the tables a run reads when they are missing or
-- stale: a table just filled by an import has none until autovacuum passes,
-- and the planner then takes the lines for a handful of rows and loops over
-- the songbook parts for each of them (hours on a large period). Stale means
-- never analysed, grown by a fifth since the statistics were taken (the
-- counters of a load just committed may not have reached the statistics
-- collector yet), or changed in more than a tenth of its rows as autovacuum
-- counts them. Only a session that may analyse the table (through its owner
-- role) does it; the others are told. Returns the tables analysed.
CREATE OR REPLACE FUNCTION zel_analyze_stale(tables regclass[])
RETURNS text[]
LANGUAGE plpgsql
AS $$
DECLARE
    t record;
    done text[] := '{}';
BEGIN
    FOR t IN
        SELECT c.oid::regclass AS rel, c.relname,
               pg_has_role(current_user, c.relowner, 'USAGE') AS mine
          FROM pg_class c
         WHERE c.oid = ANY (tables)
           AND pg_relation_size(c.oid) > 0
           AND (c.reltuples < 0
                OR NOT EXISTS (SELECT 1 FROM pg_stats st
                                WHERE st.schemaname = (SELECT n.nspname FROM pg_namespace n WHERE n.oid = c.relnamespace)
                                  AND st.tablename = c.relname)
                OR pg_relation_size(c.oid) / current_setting('block_size')::bigint > 1.2 * c.relpages + 10
                OR pg_stat_get_mod_since_analyze(c.oid) > 50 + 0.1 * c.reltuples)
         ORDER BY c.relname
    LOOP
        IF t.mine THEN
            EXECUTE format('ANALYZE %s', t.rel);
            done := done || t.relname::text;
        ELSE
            RAISE NOTICE 'Statistiques de % périmées : le calcul peut être lent (ANALYZE réservé au propriétaire)',
                t.relname;
        END IF;
    END LOOP;
    RETURN done;
END
$$;

-- The computation itself, for every work (p_works NULL: the period run,
-- which publishes) or for a list of works (written to the session's own
-- tables, the published ones untouched). The two public forms below call it.
-- JIT is off: compiling the expressions of these wide statements costs more
-- than the pass over the lines (a second for ten thousand copyright rows).
-- The run's sorts and hashes get 64 MB each, so that grouping the shares
-- stays in memory; the indexes rebuilt after publication get 256 MB and up
-- to four parallel workers each.
CREATE OR REPLACE FUNCTION zel_calculedecomptes(
    datemin date, datemax date, p_works integer[],
    dodep boolean, dodrm boolean, dophono boolean, dodivers boolean, dopapier boolean,
    dorecueils boolean, dolicences boolean, doetdep boolean, doetdrm boolean, doetphono boolean,
    doetdivers boolean, doetpapier boolean, doetrecueils boolean, doetlicences boolean,
    doautres1 boolean, doautres2 boolean, doautres3 boolean, doautres4 boolean, doautres5 boolean,
    domaster boolean, dovoisins boolean, ignorecp boolean)
RETURNS TABLE (r_idcalc bigint, r_lines bigint, r_shares bigint)
LANGUAGE plpgsql
SET search_path = public
SET jit = off
SET work_mem = '64MB'
SET maintenance_work_mem = '256MB'
SET max_parallel_maintenance_workers = 4
AS $calc$
DECLARE
    -- Runs that publish take this lock, one after the other.
    lock_key constant bigint := 5830110044;
    d_min date := $1;
    d_max date := $2;
    -- the works computed (NULL: every work); a NULL in the list is no work
    ws integer[] := array_remove($3, NULL);
    icp boolean := COALESCE($25, false);
    f boolean[] := ARRAY[COALESCE($4, false), COALESCE($5, false), COALESCE($6, false), COALESCE($7, false),
                         COALESCE($8, false), COALESCE($9, false), COALESCE($10, false), COALESCE($11, false),
                         COALESCE($12, false), COALESCE($13, false), COALESCE($14, false), COALESCE($15, false),
                         COALESCE($16, false), COALESCE($17, false), COALESCE($18, false), COALESCE($19, false),
                         COALESCE($20, false), COALESCE($21, false), COALESCE($22, false), COALESCE($23, false),
                         COALESCE($24, false)];
    kinds integer[];
    sch text := zel_schema();
    started timestamptz := clock_timestamp();
    warns text[] := '{}';
    analysed text[];
    msg text;
    cur_monnaie text;
    multi boolean;
    weigh boolean;
    onlysoc integer;
    n bigint;
    n_lines bigint;
    n_shares bigint;
    total double precision;
    c record;
    new_idcalc bigint;
    first_id bigint;
    idx_defs text[];
    idx_names text[];
    shares_sql text;
    target text;
BEGIN
    PERFORM set_config('search_path', format('%I, public', sch), true);
    RAISE NOTICE 'progress: 0';
    IF d_min IS NOT NULL AND d_max IS NOT NULL AND d_min > d_max THEN
        RAISE EXCEPTION 'La date de début (%) est postérieure à la date de fin (%)',
            to_char(d_min, 'DD/MM/YYYY'), to_char(d_max, 'DD/MM/YYYY');
    END IF;
    IF NOT (true = ANY (f)) THEN
        RAISE EXCEPTION 'Aucun type de droits à calculer';
    END IF;
    -- The kinds of rights taken: 1-4 and 6-22 follow their own flag, the
    -- catch-all foreign kind 5 any foreign flag.
    SELECT array_agg(k) INTO kinds
      FROM generate_series(1, 22) AS k
     WHERE CASE WHEN k <= 4 THEN f[k]
                WHEN k = 5 THEN f[8] OR f[9] OR f[10] OR f[11] OR f[12] OR f[13] OR f[14]
                ELSE f[k - 1] END;

    IF ws IS NULL THEN
        IF NOT pg_try_advisory_xact_lock(lock_key) THEN
            RAISE NOTICE 'Un autre calcul est en cours, attente de sa fin…';
            PERFORM pg_advisory_xact_lock(lock_key);
        END IF;
    END IF;
    -- A period's time must not depend on whether autovacuum has passed since
    -- the last import. A single-work run reads by key and never waits on a
    -- table another session is analysing.
    IF ws IS NULL THEN
        SELECT zel_analyze_stale(ARRAY[format('%I.rights', sch), format('%I.oegroupes', sch),
                                       format('%I.groupes', sch), format('%I.copyrightad', sch),
                                       format('%I.royaltiesad', sch), format('%I.ad', sch)]::regclass[])
          INTO analysed;
        IF cardinality(analysed) > 0 THEN
            RAISE NOTICE 'Statistiques recalculées : %', array_to_string(analysed, ', ');
        END IF;
    END IF;
    RAISE NOTICE 'progress: 1';

    SELECT upper(trim(monnaie)), COALESCE(multidevise, false), COALESCE(pondererpctrecuparbaseredevance, false)
      INTO cur_monnaie, multi, weigh
      FROM config LIMIT 1;
    SELECT CASE WHEN count(*) = 1 THEN min(idsociete) END INTO onlysoc FROM societes;

    -- Lines taken. A songbook line (no work) is spread in equal parts over
    -- the songbook's works, the last part taking what rounding leaves.
    -- The ids are drawn from a session sequence started at the shared one's
    -- next value: numbering the rows in a window would hold every line, all
    -- its columns, in the window's store (seconds for a million lines).
    -- The numbers are taken a thousand at a time: one call per line
    -- otherwise costs a second over a million lines.
    first_id := nextval('zdroits_idzdroits_seq');
    CREATE TEMP SEQUENCE IF NOT EXISTS zc_ids;
    ALTER SEQUENCE pg_temp.zc_ids CACHE 1000;
    PERFORM setval('pg_temp.zc_ids', first_id, false);
    PERFORM zel_droptemp('zc_lines');
    CREATE TEMP TABLE zc_lines ON COMMIT DROP AS
    WITH src AS (
        SELECT r.idright, r.idoeu, r.idgroupe, r.idtypeofright, r.amountpaid,
               COALESCE(NULLIF(left(upper(trim(r.currency)), 4), ''), cur_monnaie) AS devise,
               r.qty, r.idterritoire, r.idfamilyofrights, r.sharecollected, r.source, r.date_paid,
               r.date_paid_initial, r.date_origin, r.filmtitle, r.episodetitle, r.recordref,
               r.idthirdparty, COALESCE(g.nom, r.songbook_text) AS libelle1, r.recordtitle,
               r.accountpaidcode, r.accountcode, COALESCE(r.tisn, t.tisn) AS tisn
          FROM rights r
          LEFT JOIN groupes g ON g.idgroupe = r.idgroupe
          LEFT JOIN territoires t ON t.idterritoire = r.idterritoire AND r.tisn IS NULL
         WHERE (d_min IS NULL OR r.date_paid >= d_min)
           AND (d_max IS NULL OR r.date_paid <= d_max)
           AND r.idtypeofright = ANY (kinds)
           AND r.amountpaid IS NOT NULL
           AND (r.idoeu IS NOT NULL OR r.idgroupe IS NOT NULL)
           AND NOT (icp AND ltrim(COALESCE(r.sacem_coderubrique, ''), '0') IN ('891', '892', '897'))
           AND (ws IS NULL OR r.idoeu = ANY (ws)
                OR (r.idoeu IS NULL AND r.idgroupe IN (SELECT og.idgroupe FROM oegroupes og WHERE og.idoeu = ANY (ws))))
    ),
    -- The songbook lines are read again from rights rather than from src,
    -- so that src is read once and never written aside.
    spread AS (
        SELECT r.idright, og.idoeu,
               row_number() OVER (PARTITION BY r.idright ORDER BY og.idoeu) AS part,
               count(*) OVER (PARTITION BY r.idright) AS parts
          FROM rights r
          JOIN (SELECT DISTINCT idgroupe, idoeu FROM oegroupes WHERE idoeu IS NOT NULL) og
            ON og.idgroupe = r.idgroupe
         WHERE r.idoeu IS NULL
           AND (d_min IS NULL OR r.date_paid >= d_min)
           AND (d_max IS NULL OR r.date_paid <= d_max)
           AND r.idtypeofright = ANY (kinds)
           AND r.amountpaid IS NOT NULL
           AND NOT (icp AND ltrim(COALESCE(r.sacem_coderubrique, ''), '0') IN ('891', '892', '897'))
           AND (ws IS NULL OR r.idgroupe IN (SELECT og2.idgroupe FROM oegroupes og2 WHERE og2.idoeu = ANY (ws)))
    )
    SELECT nextval('pg_temp.zc_ids')::integer AS idzdroits,
           s.idright, COALESCE(s.idoeu, sp.idoeu) AS idoeu, s.idtypeofright AS typedroits,
           CASE WHEN sp.idright IS NULL THEN s.amountpaid
                WHEN sp.part < sp.parts THEN arrondis4(s.amountpaid::numeric / sp.parts)::double precision
                ELSE (s.amountpaid::numeric
                      - (sp.parts - 1) * arrondis4(s.amountpaid::numeric / sp.parts))::double precision
           END AS montant,
           s.devise, s.qty AS qte, s.idterritoire, s.idfamilyofrights, s.sharecollected AS qprecue,
           s.source AS provenance, s.date_paid, s.date_paid_initial, s.date_origin AS dateorigine,
           s.filmtitle, s.episodetitle, s.recordref AS refalbum, s.idthirdparty, s.libelle1,
           s.recordtitle AS libelle2, s.accountpaidcode, s.accountcode, s.tisn
      FROM src s
      LEFT JOIN spread sp ON sp.idright = s.idright
     WHERE s.idoeu IS NOT NULL OR sp.idright IS NOT NULL;
    IF ws IS NOT NULL THEN
        -- the other works of a songbook shared with a chosen one
        DELETE FROM zc_lines WHERE idoeu IS NULL OR NOT (idoeu = ANY (ws));
    END IF;
    -- (no key: every later step joins the lines by hashing, and the ids
    -- come from one sequence)
    -- Temporary tables are never analysed by autovacuum: the run does it,
    -- or the planner guesses their sizes.
    ANALYZE zc_lines;
    SELECT count(*), max(idzdroits), sum(montant) INTO n_lines, n, total FROM zc_lines;
    -- The ids were numbered from the sequence's next value; it moves past them.
    IF n IS NOT NULL THEN
        PERFORM setval('zdroits_idzdroits_seq', n);
    END IF;

    -- What the period holds beside them, for the journal.
    SELECT count(*) FILTER (WHERE NOT (r.idtypeofright = ANY (kinds)) OR r.idtypeofright IS NULL) AS n_other,
           count(*) FILTER (WHERE r.idoeu IS NULL AND r.idgroupe IS NULL) AS n_unmatched,
           count(*) FILTER (WHERE r.amountpaid IS NULL) AS n_noamount,
           count(*) FILTER (WHERE icp AND ltrim(COALESCE(r.sacem_coderubrique, ''), '0') IN ('891', '892', '897')) AS n_cp
      INTO c
      FROM rights r
     WHERE (d_min IS NULL OR r.date_paid >= d_min) AND (d_max IS NULL OR r.date_paid <= d_max)
       AND (ws IS NULL OR r.idoeu = ANY (ws));
    -- A line without a payment date falls in no bounded period: told, or it
    -- would vanish from every run without a word.
    IF d_min IS NOT NULL OR d_max IS NOT NULL THEN
        SELECT count(*) INTO n FROM rights r WHERE r.date_paid IS NULL AND (ws IS NULL OR r.idoeu = ANY (ws));
    ELSE
        n := 0;
    END IF;
    RAISE NOTICE '% lignes de droits retenues ; écartées : % d''un autre type de droits, % sans œuvre ni recueil, % sans montant, % de copie privée, % sans date de paiement',
        n_lines, c.n_other, c.n_unmatched, c.n_noamount, c.n_cp, n;
    RAISE NOTICE 'progress: 2';

    -- Currencies: the server never converts; the client counts a line
    -- without pair at 1. Duplicate pairs or heir links double the client's
    -- lines: named while an older database still holds them.
    IF NOT multi THEN
        FOR c IN
            SELECT DISTINCT l.devise FROM zc_lines l
             WHERE l.devise IS DISTINCT FROM cur_monnaie
               AND NOT EXISTS (SELECT 1 FROM parites p
                                WHERE upper(p.code) = l.devise AND upper(p.codedest) = cur_monnaie)
             ORDER BY 1
        LOOP
            msg := format('aucune parité %s → %s : montants comptés à 1', c.devise, cur_monnaie);
            warns := warns || msg;
            RAISE WARNING '%', msg;
        END LOOP;
    END IF;
    msg := zel_duplicate_pairs();
    IF msg IS NOT NULL THEN
        msg := format('Parités en double (les montants convertis seraient comptés plusieurs fois) : %s', msg);
        warns := warns || msg;
        RAISE WARNING '%', msg;
    END IF;
    msg := zel_duplicate_heirlinks();
    IF msg IS NOT NULL THEN
        msg := format('Liens d''héritiers en double (les parts des héritiers seraient comptées plusieurs fois) : %s', msg);
        warns := warns || msg;
        RAISE WARNING '%', msg;
    END IF;
    RAISE NOTICE 'progress: 3';

    -- The royalty rows of each work: its own, else those of the royalty
    -- agreements of its groups at the highest level, else the default rows
    -- of the holders of its controlled copyright lines.
    PERFORM zel_droptemp('zc_works');
    CREATE TEMP TABLE zc_works ON COMMIT DROP AS SELECT DISTINCT idoeu FROM zc_lines;
    ALTER TABLE zc_works ADD PRIMARY KEY (idoeu);
    PERFORM zel_droptemp('zc_rows0');
    CREATE TEMP TABLE zc_rows0 ON COMMIT DROP AS
        SELECT wk.idoeu AS rowidoeu, 'O'::char(1) AS niveau, ra.idroyalty, ra.idad, ra.idagreement, ra.iddyncondition, ra.controllingsoc, ra.ssd, ra.ssr, ra.baseredevance, ra.copyrightratesforsplit, zel_royaltyrates(ra) AS rates
          FROM zc_works wk JOIN royaltiesad ra ON ra.idoeu = wk.idoeu;
    INSERT INTO zc_rows0
    WITH ag AS (
        SELECT DISTINCT wk.idoeu, a.idagreement, COALESCE(a.etage, 1) AS etage
          FROM zc_works wk
          JOIN oegroupes og ON og.idoeu = wk.idoeu
          JOIN groupes g ON g.idgroupe = og.idgroupe
          JOIN agreements a ON a.idagreement = g.idagreement
         WHERE a.idtypecontrat IN (1, 8) AND COALESCE(a.isactive, true)
           AND NOT EXISTS (SELECT 1 FROM zc_rows0 z WHERE z.rowidoeu = wk.idoeu)
    ), top AS (
        SELECT idoeu, idagreement FROM (
            SELECT ag.*, max(etage) OVER (PARTITION BY idoeu) AS topetage FROM ag) x
         WHERE etage = topetage
    )
    SELECT top.idoeu, 'C', ra.idroyalty, ra.idad, ra.idagreement, ra.iddyncondition, ra.controllingsoc, ra.ssd, ra.ssr, ra.baseredevance, ra.copyrightratesforsplit, zel_royaltyrates(ra) AS rates
      FROM top JOIN royaltiesad ra ON ra.idagreement = top.idagreement AND ra.idoeu IS NULL;
    INSERT INTO zc_rows0
    SELECT DISTINCT ON (wk.idoeu, ra.idad) wk.idoeu, 'D', ra.idroyalty, ra.idad, ra.idagreement, ra.iddyncondition, ra.controllingsoc, ra.ssd, ra.ssr, ra.baseredevance, ra.copyrightratesforsplit, zel_royaltyrates(ra) AS rates
      FROM zc_works wk
      JOIN copyrightad ca ON ca.idoeu = wk.idoeu AND ca.iscontrolled
      JOIN royaltiesad ra ON ra.idad = ca.idad AND ra.idoeu IS NULL AND ra.idagreement IS NULL
     WHERE NOT EXISTS (SELECT 1 FROM zc_rows0 z WHERE z.rowidoeu = wk.idoeu)
     ORDER BY wk.idoeu, ra.idad, ra.idroyalty;
    -- Who is paid: the holder, or the payee he names (one hop, never a group
    -- or a sharing holder); and the company that payee or holder forces.
    PERFORM zel_droptemp('zc_pay');
    CREATE TEMP TABLE zc_pay ON COMMIT DROP AS
    SELECT h.idad, COALESCE(p.idad, h.idad) AS payto,
           CASE WHEN p.idad IS NOT NULL THEN p.stmt_idsociete_forced ELSE h.stmt_idsociete_forced END AS forcedsoc
      FROM ad h
      LEFT JOIN ad p ON p.idad = h.idadapayer AND p.idad <> h.idad
                    AND NOT COALESCE(p.isgroupead, false) AND p.actortype IS DISTINCT FROM 1
                    AND p.actortype IS DISTINCT FROM 2;
    ALTER TABLE zc_pay ADD PRIMARY KEY (idad);
    ANALYZE zc_pay;
    -- What each row's shares need of its holder and of its company, read
    -- once per row rather than once per share: whether the holder shares
    -- (and among whom), the company a share goes to when neither the holder
    -- nor his payee forces one, and for the row's own holder (person and
    -- default rows) his payee and company (payto, paysoc); a sharing row's
    -- shares look up the payee of each holder they reach. payto is NULL when
    -- the row names no existing holder: such a row pays nobody.
    PERFORM zel_droptemp('zc_rows');
    CREATE TEMP TABLE zc_rows ON COMMIT DROP AS
    SELECT x.*, COALESCE(x.forcedsoc, x.rowsoc) AS paysoc
      FROM (SELECT r.*, COALESCE(a.actortype = 1, false) AS sharing, COALESCE(a.specialsplit, 0) AS specialsplit,
                   COALESCE(r.controllingsoc, ag.idsociete, o.idsociete, onlysoc) AS rowsoc,
                   y.payto, y.forcedsoc
              FROM zc_rows0 r
              LEFT JOIN ad a ON a.idad = r.idad
              LEFT JOIN agreements ag ON ag.idagreement = r.idagreement
              LEFT JOIN oeu o ON o.idoeu = r.rowidoeu
              LEFT JOIN zc_pay y ON y.idad = r.idad) x;
    CREATE INDEX ON zc_rows (rowidoeu);
    ANALYZE zc_rows;
    RAISE NOTICE 'progress: 4';

    -- Conditions: each distinct one evaluated once over the lines. A line
    -- takes the rows of the lowest condition it satisfies among its work's.
    PERFORM zel_droptemp('zc_cond');
    CREATE TEMP TABLE zc_cond (iddyncondition integer, idright integer) ON COMMIT DROP;
    FOR c IN SELECT DISTINCT iddyncondition FROM zc_rows WHERE iddyncondition IS NOT NULL ORDER BY 1 LOOP
        INSERT INTO zc_cond
        SELECT DISTINCT c.iddyncondition, d.id
          FROM dynamiccondition_byid(c.iddyncondition, NULL, NULL, NULL) d
          JOIN zc_lines l ON l.idright = d.id;
    END LOOP;
    ANALYZE zc_cond;
    PERFORM zel_droptemp('zc_linecond');
    CREATE TEMP TABLE zc_linecond ON COMMIT DROP AS
    SELECT l.idzdroits, min(dc.iddyncondition) AS cond, count(DISTINCT dc.iddyncondition) AS nconds
      FROM zc_lines l
      JOIN zc_cond dc ON dc.idright = l.idright
     WHERE EXISTS (SELECT 1 FROM zc_rows z WHERE z.rowidoeu = l.idoeu AND z.iddyncondition = dc.iddyncondition)
     GROUP BY l.idzdroits;
    ALTER TABLE zc_linecond ADD PRIMARY KEY (idzdroits);
    ANALYZE zc_linecond;
    SELECT count(*) INTO n FROM zc_linecond WHERE nconds > 1;
    IF n > 0 THEN
        RAISE NOTICE '% lignes remplissent plusieurs conditions : la condition de plus petit numéro s''applique', n;
    END IF;
    RAISE NOTICE 'progress: 5';

    -- Each line with the sharing and default rows it follows (the person
    -- rows, most of them, go straight to the shares below): those of the
    -- lowest condition it satisfies, else those without condition. tk is the
    -- line's territory as a key that joins (-1 for none).
    PERFORM zel_droptemp('zc_lr');
    CREATE TEMP TABLE zc_lr ON COMMIT DROP AS
    SELECT l.idzdroits, l.idoeu, COALESCE(l.tisn, -1) AS tk, l.typedroits, l.qprecue,
           r.idroyalty, r.niveau, r.idagreement, r.iddyncondition, r.idad AS rowidad, r.rowsoc,
           r.ssd, r.ssr, COALESCE(r.baseredevance, 100) AS base,
           COALESCE(r.rates[l.typedroits], 0) AS rate,
           -- a key outside the ten columns (old or imported data) is no key
           COALESCE(CASE WHEN r.copyrightratesforsplit BETWEEN 1 AND 10 THEN r.copyrightratesforsplit END,
                    zel_defaultsplitkey(l.typedroits)) AS splitkey,
           r.sharing, r.specialsplit, r.payto, r.paysoc
      FROM zc_lines l
      LEFT JOIN zc_linecond lc ON lc.idzdroits = l.idzdroits
      JOIN zc_rows r ON r.rowidoeu = l.idoeu AND r.iddyncondition IS NOT DISTINCT FROM lc.cond
     WHERE r.niveau = 'D' OR r.sharing;
    ANALYZE zc_lr;

    -- Copyright per territory, only where a sharing or default row needs it
    -- (work, territory, split column). A slot is a controlled main line with
    -- its territory lines: a territory line names as parent a line of the same
    -- holder and role. A line under another holder's line (a creator under
    -- its publisher, a sub-publisher under its publisher) is a main line of
    -- its own holder. Owned and domestic columns
    -- come from the main line; a collected column from the slot's line with
    -- the most specific territory applying to the royalty line's territory
    -- (exact, country group, world) where it is set, else the main line.
    -- What the sharing rows (the class of holders they ask for) and the
    -- default rows (class NULL) need, read once from their lines.
    PERFORM zel_droptemp('zc_lrkeys');
    CREATE TEMP TABLE zc_lrkeys ON COMMIT DROP AS
    SELECT DISTINCT idoeu, tk, splitkey AS col, CASE WHEN niveau <> 'D' THEN specialsplit END AS class
      FROM zc_lr WHERE (sharing OR niveau = 'D') AND rate <> 0;
    ANALYZE zc_lrkeys;
    PERFORM zel_droptemp('zc_need');
    CREATE TEMP TABLE zc_need ON COMMIT DROP AS
    SELECT DISTINCT idoeu, tk, col FROM zc_lrkeys;
    PERFORM zel_droptemp('zc_slot');
    CREATE TEMP TABLE zc_slot ON COMMIT DROP AS
    SELECT ca.idcopyright AS slot, ca.idoeu, ca.idad, ca.role,
           COALESCE(upper(trim(ro.type)), '') AS roletype,
           ca.qpdepsacem, ca.qpdrmsacem, ca.qpphonosacem, ca.mechowned, ca.perfowned, ca.syncowned,
           ca.mechcoll, ca.perfcoll, ca.synccoll, ca.qpspecialsplitrate
      FROM (SELECT DISTINCT idoeu FROM zc_need) wk
      JOIN copyrightad ca ON ca.idoeu = wk.idoeu
      LEFT JOIN roles ro ON upper(trim(ro.role)) = upper(trim(ca.role))
     WHERE ca.iscontrolled AND ca.idad IS NOT NULL
       AND NOT EXISTS (SELECT 1 FROM copyrightad p
                        WHERE p.idcopyright = ca.parent AND p.idcopyright <> ca.idcopyright
                          AND p.idad = ca.idad
                          AND upper(trim(p.role)) IS NOT DISTINCT FROM upper(trim(ca.role)));
    PERFORM zel_droptemp('zc_sv');
    CREATE TEMP TABLE zc_sv ON COMMIT DROP AS
    SELECT n.idoeu, n.tk, n.col, s.slot, s.idad, s.roletype,
           COALESCE(CASE WHEN n.col IN (7, 8, 9) THEN terr.v END,
                    CASE n.col WHEN 1 THEN s.qpdepsacem WHEN 2 THEN s.qpdrmsacem WHEN 3 THEN s.qpphonosacem
                               WHEN 4 THEN s.mechowned WHEN 5 THEN s.perfowned WHEN 6 THEN s.syncowned
                               WHEN 7 THEN s.mechcoll WHEN 8 THEN s.perfcoll WHEN 9 THEN s.synccoll
                               ELSE s.qpspecialsplitrate END,
                    0) AS v
      FROM zc_need n
      JOIN zc_slot s ON s.idoeu = n.idoeu
      LEFT JOIN LATERAL (
          SELECT x.v FROM (
              SELECT CASE n.col WHEN 7 THEN ca.mechcoll WHEN 8 THEN ca.perfcoll ELSE ca.synccoll END AS v,
                     CASE WHEN ca.tisn = n.tk THEN 1
                          WHEN ca.tisn IS NULL OR ca.tisn = 2136 THEN 3
                          WHEN EXISTS (SELECT 1 FROM tisningroups gi
                                        WHERE gi.idcountrygroup = ca.tisn AND gi.tisn = n.tk
                                          AND COALESCE(gi.include, true))
                           AND NOT EXISTS (SELECT 1 FROM tisningroups ge
                                            WHERE ge.idcountrygroup = ca.tisn AND ge.tisn = n.tk
                                              AND NOT COALESCE(ge.include, true))
                              THEN 2
                     END AS rk, ca.idcopyright
                FROM copyrightad ca
               -- (the owned and domestic columns never read territory lines)
               WHERE n.col IN (7, 8, 9)
                 AND (ca.idcopyright = s.slot
                      OR (ca.parent = s.slot AND ca.idad = s.idad
                          AND upper(trim(ca.role)) IS NOT DISTINCT FROM upper(trim(s.role))))) x
           WHERE x.v IS NOT NULL AND x.rk IS NOT NULL
           ORDER BY x.rk, x.idcopyright
           LIMIT 1) terr ON n.col IN (7, 8, 9);
    -- What part of a split each holder takes, per work, territory, column and
    -- class of holders (1 creators, 2 publishers, 3 all): s / sum of s; only
    -- for the classes the sharing rows of that work, territory and column
    -- ask for.
    PERFORM zel_droptemp('zc_prop');
    CREATE TEMP TABLE zc_prop ON COMMIT DROP AS
    SELECT idoeu, tk, col, class, idad, s / NULLIF(sum(s) OVER (PARTITION BY idoeu, tk, col, class), 0) AS frac,
           sum(s) OVER (PARTITION BY idoeu, tk, col, class) AS tot
      FROM (SELECT sv.idoeu, sv.tk, sv.col, k.class, sv.idad, sum(sv.v) AS s
              FROM zc_sv sv
              JOIN (SELECT idoeu, tk, col, class FROM zc_lrkeys WHERE class IS NOT NULL) nd
                ON nd.idoeu = sv.idoeu AND nd.tk = sv.tk AND nd.col = sv.col
              JOIN (VALUES (1, 'A'), (2, 'E'), (3, NULL)) AS k(class, roletype)
                ON k.class = nd.class AND (k.roletype IS NULL OR k.roletype = sv.roletype)
             GROUP BY 1, 2, 3, 4, 5) x;
    DELETE FROM zc_prop WHERE tot = 0;
    -- A default row's holder: his value over the total of his role type,
    -- added over the role types he holds (where default rows pay).
    PERFORM zel_droptemp('zc_dprop');
    CREATE TEMP TABLE zc_dprop ON COMMIT DROP AS
    SELECT idoeu, tk, col, idad, sum(s / tot) AS frac
      FROM (SELECT sv.idoeu, sv.tk, sv.col, sv.roletype, sv.idad, sum(sv.v) AS s,
                   sum(sum(sv.v)) OVER (PARTITION BY sv.idoeu, sv.tk, sv.col, sv.roletype) AS tot
              FROM zc_sv sv
             WHERE EXISTS (SELECT 1 FROM zc_lrkeys k
                            WHERE k.class IS NULL AND k.idoeu = sv.idoeu AND k.tk = sv.tk AND k.col = sv.col)
             GROUP BY 1, 2, 3, 4, 5) x
     WHERE tot <> 0
     GROUP BY 1, 2, 3, 4;
    RAISE NOTICE 'progress: 6';

    -- Sharing rows that could share nothing.
    FOR c IN
        SELECT lr.idoeu, lr.idroyalty, a.nom, count(*) AS nlines
          FROM zc_lr lr JOIN ad a ON a.idad = lr.rowidad
         WHERE lr.niveau <> 'D' AND lr.sharing AND lr.rate <> 0
           AND NOT EXISTS (SELECT 1 FROM zc_prop p WHERE p.idoeu = lr.idoeu AND p.tk = lr.tk
                                                      AND p.col = lr.splitkey AND p.class = lr.specialsplit)
         GROUP BY 1, 2, 3 ORDER BY 1, 2
    LOOP
        msg := format('Œuvre %s : le partage « %s » (taux %s) n''a aucun ayant droit contrôlé à qui répartir sa part (%s lignes sans part)',
                      c.idoeu, c.nom, c.idroyalty, c.nlines);
        warns := warns || msg;
        RAISE WARNING '%', msg;
    END LOOP;
    RAISE NOTICE 'progress: 7';

    RAISE NOTICE 'progress: 8';

    -- Shares (the inner query): a person row gives its rate; a sharing row
    -- divides its rate among the controlled slots of its class pro rata of
    -- the split column; a default row gives the holder's rate pro rata of his
    -- value among the slots of his role type. A period run writes them
    -- straight into zquoteparts, a single work into the session's table.
    shares_sql := format($q$
    SELECT s.idzdroits, s.idoeu, s.payto AS idad, s.idsoc,
           s.selectedqp, s.base AS baseredevance, s.idroyalty, s.niveau, s.idagreement,
           s.iddyncondition, s.idadregle, s.ssd, s.ssr,
           CASE WHEN %L::boolean THEN s.qprecue * s.base / 100 ELSE s.qprecue END AS qprecue
      FROM (
            SELECT l.idzdroits, l.idoeu, r.idroyalty, r.niveau, r.idagreement, r.iddyncondition,
                   r.idad AS idadregle, r.payto, r.paysoc AS idsoc, r.ssd, r.ssr,
                   COALESCE(r.baseredevance, 100) AS base, l.qprecue, COALESCE(r.rates[l.typedroits], 0) AS selectedqp
              FROM zc_lines l
              LEFT JOIN zc_linecond lc ON lc.idzdroits = l.idzdroits
              JOIN zc_rows r ON r.rowidoeu = l.idoeu AND r.iddyncondition IS NOT DISTINCT FROM lc.cond
             WHERE r.niveau <> 'D' AND NOT r.sharing AND r.payto IS NOT NULL
               AND COALESCE(r.rates[l.typedroits], 0) <> 0
            UNION ALL
            SELECT lr.idzdroits, lr.idoeu, lr.idroyalty, lr.niveau, lr.idagreement, lr.iddyncondition,
                   p.idad, y.payto, COALESCE(y.forcedsoc, lr.rowsoc), lr.ssd, lr.ssr, lr.base, lr.qprecue,
                   lr.rate * p.frac
              FROM zc_lr lr
              JOIN zc_prop p ON p.idoeu = lr.idoeu AND p.tk = lr.tk AND p.col = lr.splitkey AND p.class = lr.specialsplit
              JOIN zc_pay y ON y.idad = p.idad
             WHERE lr.niveau <> 'D' AND lr.sharing AND lr.rate <> 0
            UNION ALL
            SELECT lr.idzdroits, lr.idoeu, lr.idroyalty, lr.niveau, lr.idagreement, lr.iddyncondition,
                   lr.rowidad, lr.payto, lr.paysoc, lr.ssd, lr.ssr, lr.base, lr.qprecue,
                   lr.rate * p.frac
              FROM zc_lr lr
              JOIN zc_dprop p ON p.idoeu = lr.idoeu AND p.tk = lr.tk AND p.col = lr.splitkey AND p.idad = lr.rowidad
             WHERE lr.niveau = 'D' AND lr.rate <> 0 AND lr.payto IS NOT NULL
      ) s
     WHERE s.selectedqp IS NOT NULL AND s.selectedqp <> 0$q$, weigh);
    RAISE NOTICE 'progress: 9';

    IF ws IS NOT NULL THEN
        -- Chosen works: the session's own tables, the shared ones untouched.
        -- They are made from the run's own tables, never LIKE the shared
        -- ones: a period run publishing elsewhere holds those, and a payout
        -- check must not wait for it.
        PERFORM zel_droptemp('zdroits_oeuvre');
        PERFORM zel_droptemp('zquoteparts_oeuvre');
        CREATE TEMP TABLE zdroits_oeuvre AS
        SELECT idzdroits, idright, idoeu, typedroits, montant, devise, qte, idterritoire, idfamilyofrights,
               qprecue, provenance, date_paid, date_paid_initial, dateorigine, filmtitle, episodetitle,
               refalbum, idthirdparty, left(libelle1, 200)::varchar(200) AS libelle1,
               left(libelle2, 200)::varchar(200) AS libelle2, accountpaidcode, accountcode
          FROM zc_lines;
        EXECUTE 'CREATE TEMP TABLE zquoteparts_oeuvre AS ' || shares_sql;
        SELECT count(*) INTO n_shares FROM pg_temp.zquoteparts_oeuvre;
        target := 'pg_temp.zquoteparts_oeuvre';
    ELSE
        -- Publication: the whole result replaces the previous one, with its
        -- stamp. The shares go straight from their query into zquoteparts
        -- (one pass, no copy in between). The primary key of zdroits and the
        -- indexes of both tables are dropped and built again after the bulk
        -- inserts, each index with parallel workers: keeping them up to date
        -- row by row costs more than the rows themselves (the ids come from
        -- one sequence, and the key checks them again when it is built). The
        -- lock of the TRUNCATE keeps everybody out meanwhile.
        TRUNCATE zdroits, zquoteparts;
        -- (the key first: it is built first as well)
        SELECT array_agg(x.def ORDER BY x.iskey DESC, x.name), array_agg(x.dropit ORDER BY x.iskey DESC, x.name)
          INTO idx_defs, idx_names
          FROM (SELECT ic.relname AS name, k.oid IS NOT NULL AS iskey,
                       CASE WHEN k.oid IS NULL THEN pg_get_indexdef(i.indexrelid)
                            ELSE format('ALTER TABLE %s ADD CONSTRAINT %I %s', i.indrelid::regclass, k.conname,
                                        pg_get_constraintdef(k.oid)) END AS def,
                       CASE WHEN k.oid IS NULL THEN format('DROP INDEX %I.%I', sch, ic.relname)
                            ELSE format('ALTER TABLE %s DROP CONSTRAINT %I', i.indrelid::regclass, k.conname)
                       END AS dropit
                  FROM pg_index i
                  JOIN pg_class ic ON ic.oid = i.indexrelid
                  LEFT JOIN pg_constraint k ON k.conindid = i.indexrelid AND k.contype = 'p'
                 WHERE i.indrelid IN (format('%I.zdroits', sch)::regclass, format('%I.zquoteparts', sch)::regclass)
                   AND (k.oid IS NOT NULL
                        OR (NOT i.indisunique
                            AND NOT EXISTS (SELECT 1 FROM pg_constraint o WHERE o.conindid = i.indexrelid)))
                   -- no other table's key may lean on it
                   AND NOT EXISTS (SELECT 1 FROM pg_constraint f WHERE f.contype = 'f' AND f.conindid = i.indexrelid)
                   -- only a session that may drop them (through the owner role)
                   AND pg_has_role(current_user, (SELECT t.relowner FROM pg_class t WHERE t.oid = i.indrelid),
                                   'USAGE')) x;
        FOR n IN 1 .. COALESCE(array_length(idx_names, 1), 0) LOOP
            EXECUTE idx_names[n];
        END LOOP;
        INSERT INTO zdroits (idzdroits, idright, idoeu, typedroits, montant, devise, qte, idterritoire,
                    idfamilyofrights, qprecue, provenance, date_paid, date_paid_initial, dateorigine,
                    filmtitle, episodetitle, refalbum, idthirdparty, libelle1, libelle2,
                    accountpaidcode, accountcode)
        SELECT idzdroits, idright, idoeu, typedroits, montant, devise, qte, idterritoire, idfamilyofrights,
               qprecue, provenance, date_paid, date_paid_initial, dateorigine, filmtitle, episodetitle,
               refalbum, idthirdparty, left(libelle1, 200), left(libelle2, 200), accountpaidcode, accountcode
          FROM zc_lines;
        EXECUTE 'INSERT INTO zquoteparts (idzdroits, idoeu, idad, idsoc, selectedqp, baseredevance, idroyalty,
                    niveau, idagreement, iddyncondition, idadregle, ssd, ssr, qprecue) ' || shares_sql;
        GET DIAGNOSTICS n_shares = ROW_COUNT;
        FOR n IN 1 .. COALESCE(array_length(idx_defs, 1), 0) LOOP
            EXECUTE idx_defs[n];
        END LOOP;
        ANALYZE zdroits;
        ANALYZE zquoteparts;
        target := 'zquoteparts';
    END IF;

    -- A holder with heirs keeps his shares; his heirs' parts should make
    -- 100 %, whether or not he is marked deceased (the heirs' statements
    -- follow the links, not the mark). Only the holders with heirs are looked
    -- up among the shares.
    IF EXISTS (SELECT 1 FROM deceasedadlinks) THEN
        FOR c IN EXECUTE format($q$
            SELECT a.nom, sum(dl.share) AS total
              FROM ad a
              JOIN deceasedadlinks dl ON dl.idaddeceased = a.idad
             WHERE EXISTS (SELECT 1 FROM %s q WHERE q.idad = a.idad)
             GROUP BY a.idad, a.nom
            HAVING abs(COALESCE(sum(dl.share), 0) - 100) > 0.0001
             ORDER BY a.nom$q$, target)
        LOOP
            msg := format('Succession de %s : parts des héritiers = %s %%', c.nom, COALESCE(c.total, 0));
            warns := warns || msg;
            RAISE WARNING '%', msg;
        END LOOP;
    END IF;

    IF ws IS NOT NULL THEN
        -- The details of a work's check read these tables only when they
        -- hold that one work.
        PERFORM set_config('myvars.workrun', CASE WHEN cardinality(ws) = 1 THEN ws[1]::text ELSE '' END, false);
        RAISE NOTICE 'progress: 10';
        RAISE NOTICE 'progress: 11';
        r_idcalc := NULL;
        r_lines := n_lines;
        r_shares := n_shares;
        RETURN NEXT;
        RETURN;
    END IF;

    new_idcalc := nextval('zcalcinfo_idcalc_seq');
    DELETE FROM zcalcinfo;
    INSERT INTO zcalcinfo (idcalc, datemin, datemax, typesmask, ignorecp, username, started, finished,
                           nlines, nshares, total, warnings)
    VALUES (new_idcalc, d_min, d_max, zel_typesmask(f), icp, session_user, started, clock_timestamp(),
            n_lines, n_shares, total, warns);
    RAISE NOTICE 'progress: 10';
    RAISE NOTICE 'progress: 11';
    r_idcalc := new_idcalc;
    r_lines := n_lines;
    r_shares := n_shares;
    RETURN NEXT;
END
$calc$;

-- The statements of a period (p_idoeu NULL: published, with their stamp) or
-- of one work (p_idoeu: the session's tables zdroits_oeuvre and
-- zquoteparts_oeuvre, which the details of that work's check read).
CREATE OR REPLACE FUNCTION calculedecomptes(
    datemin date, datemax date, p_idoeu integer,
    dodep boolean, dodrm boolean, dophono boolean, dodivers boolean, dopapier boolean,
    dorecueils boolean, dolicences boolean, doetdep boolean, doetdrm boolean, doetphono boolean,
    doetdivers boolean, doetpapier boolean, doetrecueils boolean, doetlicences boolean,
    doautres1 boolean, doautres2 boolean, doautres3 boolean, doautres4 boolean, doautres5 boolean,
    domaster boolean, dovoisins boolean, ignorecp boolean)
RETURNS TABLE (r_idcalc bigint, r_lines bigint, r_shares bigint)
LANGUAGE sql
AS $$
    SELECT * FROM zel_calculedecomptes($1, $2, CASE WHEN $3 IS NULL THEN NULL ELSE ARRAY[$3] END,
        $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25)
$$;

-- The statements of a list of works only, into the session's tables
-- zdroits_oeuvre and zquoteparts_oeuvre: the published results and their
-- stamp stay as the last period run left them. A NULL or empty list computes
-- nothing (never the whole catalogue).
CREATE OR REPLACE FUNCTION calculedecomptes_oeuvres(
    datemin date, datemax date, p_idoeus integer[],
    dodep boolean, dodrm boolean, dophono boolean, dodivers boolean, dopapier boolean,
    dorecueils boolean, dolicences boolean, doetdep boolean, doetdrm boolean, doetphono boolean,
    doetdivers boolean, doetpapier boolean, doetrecueils boolean, doetlicences boolean,
    doautres1 boolean, doautres2 boolean, doautres3 boolean, doautres4 boolean, doautres5 boolean,
    domaster boolean, dovoisins boolean, ignorecp boolean)
RETURNS TABLE (r_idcalc bigint, r_lines bigint, r_shares bigint)
LANGUAGE sql
AS $$
    SELECT * FROM zel_calculedecomptes($1, $2, COALESCE($3, '{}'::integer[]),
        $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25)
$$;
