-- Server code of the catalogue exports: the chains of rights holders of works
-- resolved for one third party (findcontracts2). Loaded at every upgrade and
-- on demand. findcontracts2 is dropped and re-created because CREATE OR
-- REPLACE cannot change the columns a function returns.
--
-- Territories are handled as sets of countries: sorted integer arrays of TIS-N
-- country codes. Every session table lives in pg_temp and is named so in the
-- code: a cached plan that once read a permanent table of the same name would
-- otherwise keep reading it.

DROP FUNCTION IF EXISTS findcontracts2(text, integer, text);
DROP FUNCTION IF EXISTS findcontracts2(integer, integer, text);
DROP FUNCTION IF EXISTS findcontracts2(integer[], integer, text);
DROP FUNCTION IF EXISTS fc2_load_agreements();
-- Its result columns grew with the agreements' own territory sizes.
DROP FUNCTION IF EXISTS fc2_agreements_of(integer, integer, text);

-- Set helpers on sorted arrays of country codes.
CREATE OR REPLACE FUNCTION fc2_set(a integer[])
RETURNS integer[] LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT COALESCE(array_agg(DISTINCT x ORDER BY x), '{}'::integer[])
    FROM unnest(a) AS x WHERE x IS NOT NULL
$$;

-- Joins rather than "= ANY": sets of every country are a few hundred long.
CREATE OR REPLACE FUNCTION fc2_inter(a integer[], b integer[])
RETURNS integer[] LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT CASE WHEN a = b THEN a ELSE
        (SELECT COALESCE(array_agg(DISTINCT x ORDER BY x), '{}'::integer[])
         FROM unnest(a) AS x JOIN unnest(b) AS y ON x = y) END
$$;

CREATE OR REPLACE FUNCTION fc2_minus(a integer[], b integer[])
RETURNS integer[] LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT CASE WHEN a = b THEN '{}'::integer[] ELSE
        (SELECT COALESCE(array_agg(DISTINCT x ORDER BY x), '{}'::integer[])
         FROM unnest(a) AS x WHERE NOT EXISTS (SELECT 1 FROM unnest(COALESCE(b, '{}')) AS y WHERE y = x)) END
$$;

-- Whether a territory cuts the scope: some of the scope's countries lie in
-- it and some do not.
CREATE OR REPLACE FUNCTION fc2_cuts(t integer[], scope integer[])
RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT t IS NOT NULL AND t <> scope AND NOT (scope <@ t)
$$;

CREATE OR REPLACE FUNCTION fc2_rolerank(role text)
RETURNS integer LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT CASE
        WHEN role IN ('A', 'C', 'CA', 'AC') THEN 1
        WHEN role IN ('E', 'CE') THEN 4
        WHEN role IN ('ADM', 'ES') THEN 6
        WHEN role = 'SE' THEN 7
        ELSE 8 END
$$;

-- One message of the current call.
CREATE OR REPLACE FUNCTION fc2_msg(sev text, w integer, chain text, step text, msg text)
RETURNS void LANGUAGE plpgsql VOLATILE AS $$
BEGIN
    INSERT INTO pg_temp.catexp_debug (severity, idoeu, lettrage, step, message)
    VALUES (sev, w, chain, step, msg);
END
$$;

-- Empties the tables of one work's resolution, dead rows included.
CREATE OR REPLACE FUNCTION fc2_clear_work_tables()
RETURNS void LANGUAGE plpgsql VOLATILE AS $$
BEGIN
    TRUNCATE pg_temp.fc_lines, pg_temp.fc_nodes, pg_temp.fc_links, pg_temp.fc_cells, pg_temp.fc_sh,
        pg_temp.fc_front, pg_temp.fc_newfront;
END
$$;

-- The session tables, created once per session (to_regclass keeps the
-- "already exists" notices away) and emptied by every call.
CREATE OR REPLACE FUNCTION fc2_session()
RETURNS void LANGUAGE plpgsql VOLATILE SET client_min_messages = warning AS $$
BEGIN
    -- What the caller reads, and the numbering of its rows, live as long as
    -- the session.
    IF to_regclass('pg_temp.fc_rownum_seq') IS NULL THEN
        CREATE TEMPORARY SEQUENCE fc_rownum_seq;
        CREATE TEMPORARY SEQUENCE fc_debug_seq;
        CREATE TEMPORARY SEQUENCE fc_calls_seq;
        CREATE TEMPORARY TABLE catexp_debug (
            idcatexpdebug integer DEFAULT nextval('pg_temp.fc_debug_seq'),
            severity char(1), idoeu integer, lettrage text, step text, message text);
    END IF;
    -- The work tables carry the layout version of this script: a session that
    -- used an older script (reloaded meanwhile) gets them anew.
    IF to_regclass('pg_temp.fc_layout_10') IS NULL THEN
        -- rec, what readers see of the rows' countries, is a view over the
        -- result rows and their output forms; a session that used an older
        -- script may hold it as a table, or as a view over older tables.
        IF (SELECT c.relkind FROM pg_class c WHERE c.oid = to_regclass('pg_temp.rec')) = 'r' THEN
            DROP TABLE pg_temp.rec;
        END IF;
        DROP VIEW IF EXISTS pg_temp.rec;
        DROP TABLE IF EXISTS pg_temp.fc_layout_4, pg_temp.fc_layout_5, pg_temp.fc_layout_6, pg_temp.fc_layout_7,
            pg_temp.fc_layout_8, pg_temp.fc_layout_9, pg_temp.fc_rec, pg_temp.fc_recscope, pg_temp.fc_outrow,
            pg_temp.fc_hold, pg_temp.fc_chain, pg_temp.fc_soc,
            pg_temp.fc_oltl, pg_temp.fc_terrkey,
            pg_temp.fc_ctx, pg_temp.fc_terr, pg_temp.fc_cg,
            pg_temp.fc_lines, pg_temp.fc_nodes, pg_temp.fc_links, pg_temp.fc_cells, pg_temp.fc_sh,
            pg_temp.fc_agr, pg_temp.fc_agrsrc, pg_temp.fc_front, pg_temp.fc_newfront, pg_temp.fc_out,
            pg_temp.fc_simple, pg_temp.fc_done, pg_temp.fc_ord, pg_temp.fc_grp, pg_temp.fc_forms,
            pg_temp.fc_ol, pg_temp.fc_olk, pg_temp.fc_olsh;
        CREATE TEMPORARY TABLE fc_layout_10 ();
        CREATE TEMPORARY TABLE fc_terrkey (k text);
        CREATE TEMPORARY TABLE fc_ctx (
            tpid integer, scope integer[], scopecg integer, profile text, d date,
            soused integer[], tpsprd integer, refcountry integer,
            collectacmech boolean, mergecreators boolean, replaceadm integer,
            puresacem boolean, viewsub boolean, allc integer[]);
        CREATE TEMPORARY TABLE fc_terr (tisn integer PRIMARY KEY, countries integer[], iscountry boolean,
            nom text, nom_en text);
        CREATE TEMPORARY TABLE fc_cg (idcountrygroup integer PRIMARY KEY, countries integer[],
            name text, incl integer[], excl integer[]);
        -- Societies by name (upper case, trimmed), the lowest id for a name given twice.
        CREATE TEMPORARY TABLE fc_soc (k text PRIMARY KEY, idsprd integer);
        -- po/mo/so: owned after sharing and merging; opo/omo/oso: as on the lines.
        CREATE TEMPORARY TABLE fc_lines (lid integer, chain text, idad integer, role text, rtype text,
            kind char(1), ctrl boolean, po numeric, mo numeric, so numeric,
            pc numeric, mc numeric, sc numeric, terr integer[], tcg integer, parent integer,
            idagreement integer, mainlid integer, opo numeric, omo numeric, oso numeric,
            sharing integer);
        CREATE TEMPORARY TABLE fc_nodes (nid integer PRIMARY KEY, chain text, lid integer, idad integer,
            role text, rtype text, kind char(1), ctrl boolean, po numeric, mo numeric, so numeric,
            pc numeric, mc numeric, sc numeric, terr integer[], lvl integer, assignor integer,
            idagreement integer, err boolean DEFAULT false, cparent integer,
            opo numeric, omo numeric, oso numeric, origidad integer);
        CREATE TEMPORARY TABLE fc_links (lk integer PRIMARY KEY, src integer, dst integer, terr integer[],
            rp numeric, rm numeric, rs numeric, mu boolean, idagreement integer, explicit boolean,
            prefusa boolean, grp boolean, datemin date, gsize integer);
        CREATE TEMPORARY TABLE fc_cells (cid integer PRIMARY KEY, countries integer[]);
        CREATE TEMPORARY TABLE fc_sh (cid integer, nid integer, p numeric, m numeric, s numeric,
            parent integer, lk integer, PRIMARY KEY (cid, nid));
        CREATE TEMPORARY TABLE fc_agr (idagreement integer PRIMARY KEY, gc integer[], hasgroups boolean,
            ps boolean, y integer, ny integer, rp numeric, rm numeric, rs numeric, mu boolean,
            prefusa boolean, datemin date, gsize integer);
        CREATE TEMPORARY TABLE fc_agrsrc (idactor integer, idagreement integer);
        CREATE INDEX fc_agrsrc_idactor ON fc_agrsrc (idactor);
        CREATE TEMPORARY TABLE fc_front (nid integer);
        CREATE TEMPORARY TABLE fc_newfront (nid integer);
        -- countries is NULL where a row's territory is the whole scope.
        CREATE TEMPORARY TABLE fc_out (idoeu integer, chain text, nid integer, idad integer, role text,
            rtype text, kind char(1), lvl integer, parent integer, ctrl boolean,
            po numeric, mo numeric, so numeric, opo numeric, omo numeric, oso numeric,
            p numeric, m numeric, s numeric, countries integer[], idagreement integer, codecg text,
            err boolean, asrc integer, oidad integer, oasrc integer);
        CREATE INDEX fc_out_holder ON fc_out (idoeu, chain, nid);
        CREATE TEMPORARY TABLE fc_simple (lid integer, idoeu integer, chain text, idad integer, role text,
            rtype text, actortype integer, iscontrolled boolean,
            perfowned double precision, mechowned double precision, syncowned double precision,
            perfcoll double precision, mechcoll double precision, synccoll double precision,
            parent integer, idagreement integer, covers boolean, misses boolean, tisn integer);
        CREATE TEMPORARY TABLE fc_done (idoeu integer PRIMARY KEY);
        CREATE TEMPORARY TABLE fc_ol (lid integer, idoeu integer, chain text, idad integer, role text,
            rtype text, kind char(1), ctrl boolean, po numeric, mo numeric, so numeric,
            pc numeric, mc numeric, sc numeric, terr integer[], parent integer, idagreement integer);
        CREATE TEMPORARY TABLE fc_olk (idoeu integer, chain text, src integer, dst integer, dstidad integer,
            terr integer[], rp numeric, rm numeric, rs numeric, mu boolean, idagreement integer,
            dctrl boolean, lc numeric[]);
        CREATE TEMPORARY TABLE fc_olsh (idoeu integer, chain text, cell integer, countries integer[],
            nid integer, lid integer, idad integer, role text, rtype text, kind char(1), ctrl boolean,
            po numeric, mo numeric, so numeric, p numeric, m numeric, s numeric, parent integer,
            idagreement integer, capped boolean, asrc integer, srclid integer, lvl integer);
        -- Territory lines of the one-link works' publishers, with their whole territory.
        CREATE TEMPORARY TABLE fc_oltl (idoeu integer, chain text, lid integer, mainlid integer,
            terr integer[], pc numeric, mc numeric, sc numeric);
        CREATE INDEX fc_ol_lid ON fc_ol (lid);
        CREATE INDEX fc_ol_chain ON fc_ol (idoeu, chain);
        CREATE INDEX fc_olsh_holder ON fc_olsh (idoeu, chain, nid);
        -- No statistics on the sets of countries: no plan needs them, and at
        -- World scope gathering them costs more than the statements they serve.
        ALTER TABLE fc_out ALTER COLUMN countries SET STATISTICS 0;
        ALTER TABLE fc_ol ALTER COLUMN terr SET STATISTICS 0;
        ALTER TABLE fc_olsh ALTER COLUMN countries SET STATISTICS 0;
        ALTER TABLE fc_oltl ALTER COLUMN terr SET STATISTICS 0;
        -- The output. fc_outrow: one row per result row, in the order of the
        -- call (rownum), naming its row of fc_out, its output form and the
        -- number of creators of its chain. fc_chain: each chain's creators
        -- and the country groups that cut it. fc_forms: one output form per
        -- territory and groups, with the territory's countries (cset) once,
        -- however many rows share it. fc_hold: the call's holders. The chains,
        -- forms and holders carry their rank in the order of the rows (cno,
        -- frank, namerank): that order then sorts integers alone, and its sort
        -- of a large call stays in memory.
        CREATE TEMPORARY TABLE fc_outrow (rownum bigint PRIMARY KEY, idoeu integer, c tid, fid integer,
            nbac integer);
        CREATE TEMPORARY TABLE fc_chain (idoeu integer NOT NULL, chain text NOT NULL, cno integer, nbac integer,
            ids integer[]);
        CREATE TEMPORARY TABLE fc_forms (fid integer PRIMARY KEY, countries integer[], ids integer[],
            frank integer, cset integer[], aggtisn text, tmain integer, tadded text, tremoved text, tname text,
            cg integer);
        CREATE INDEX fc_forms_key ON fc_forms (countries, ids);
        ALTER TABLE fc_forms ALTER COLUMN countries SET STATISTICS 0;
        ALTER TABLE fc_forms ALTER COLUMN cset SET STATISTICS 0;
        CREATE TEMPORARY TABLE fc_hold (idad integer PRIMARY KEY, namerank integer, fullname text,
            lastname text, firstname text, ipi text, isunknown boolean, sde integer, sdr integer, isus boolean);
        -- Readers see every row with its countries, as from a table.
        CREATE TEMPORARY VIEW rec AS
            SELECT r.rownum, r.idoeu, f.cset AS aggtisn
            FROM pg_temp.fc_outrow r JOIN pg_temp.fc_forms f ON f.fid = r.fid;
        PERFORM set_config('myvars.fc2_outclass', '', false);
    END IF;
    -- DELETE for the few rows of a preview (TRUNCATE makes new files, some
    -- ten milliseconds for all these tables); but temporary tables are never
    -- vacuumed, so after a large call, once the dead rows fill half a
    -- megabyte of the rows table, and every hundredth call TRUNCATE clears
    -- them. The per-work tables (fc_lines … fc_sh) are emptied by fc2_work
    -- itself before each work and chain.
    IF nextval('pg_temp.fc_calls_seq') % 100 = 0 OR EXISTS (SELECT 1 FROM pg_temp.fc_outrow OFFSET 2000)
       OR pg_relation_size('pg_temp.fc_out') > 512 * 1024 THEN
        PERFORM fc2_clear_work_tables();
        TRUNCATE pg_temp.fc_outrow, pg_temp.fc_hold, pg_temp.fc_out, pg_temp.fc_ctx, pg_temp.fc_agr,
            pg_temp.fc_agrsrc, pg_temp.catexp_debug, pg_temp.fc_simple, pg_temp.fc_done, pg_temp.fc_chain,
            pg_temp.fc_forms, pg_temp.fc_ol, pg_temp.fc_olk, pg_temp.fc_olsh, pg_temp.fc_oltl;
        -- An emptied table has lost its statistics.
        PERFORM set_config('myvars.fc2_outclass', '', false);
    ELSE
        DELETE FROM pg_temp.fc_outrow;
        DELETE FROM pg_temp.fc_hold;
        DELETE FROM pg_temp.fc_out;
        DELETE FROM pg_temp.fc_chain;
        DELETE FROM pg_temp.fc_forms;
        DELETE FROM pg_temp.fc_ctx;
        DELETE FROM pg_temp.fc_agr;
        DELETE FROM pg_temp.fc_agrsrc;
        DELETE FROM pg_temp.catexp_debug;
    END IF;
    PERFORM setval('pg_temp.fc_debug_seq', 1, false);
END
$$;

-- Countries of every territory code and country group, and the societies
-- by name. A code without members is a country; World (2136) is every
-- country, whatever its own members say.
CREATE OR REPLACE FUNCTION fc2_load_territories()
RETURNS void LANGUAGE plpgsql VOLATILE AS $$
DECLARE
    allc integer[];
    key text;
BEGIN
    -- The sets are kept for the session while the territories stay as they are.
    -- Every insert, update or delete changes a count, the newest transaction
    -- id or the places of the rows (an update writes the row elsewhere, even
    -- within one transaction): cheaper than reading the rows themselves.
    SELECT concat_ws('|',
        (SELECT count(*) || ',' || COALESCE(max(xmin::text::bigint), 0) || ',' || COALESCE(sum(hashtid(ctid)), 0)
         FROM territoires),
        (SELECT count(*) || ',' || COALESCE(max(xmin::text::bigint), 0) || ',' || COALESCE(sum(hashtid(ctid)), 0)
         FROM countrygroups),
        (SELECT count(*) || ',' || COALESCE(max(xmin::text::bigint), 0) || ',' || COALESCE(sum(hashtid(ctid)), 0)
         FROM tisningroups),
        (SELECT count(*) || ',' || COALESCE(max(xmin::text::bigint), 0) || ',' || COALESCE(sum(hashtid(ctid)), 0)
         FROM sprd)) INTO key;
    IF EXISTS (SELECT 1 FROM pg_temp.fc_terrkey WHERE k = key) THEN
        RETURN;
    END IF;
    DELETE FROM pg_temp.fc_terrkey;
    DELETE FROM pg_temp.fc_terr;
    DELETE FROM pg_temp.fc_cg;
    DELETE FROM pg_temp.fc_soc;
    INSERT INTO pg_temp.fc_terrkey VALUES (key);
    INSERT INTO pg_temp.fc_soc (k, idsprd)
    SELECT DISTINCT ON (upper(btrim(s.name))) upper(btrim(s.name)), s.idsprd
    FROM sprd s WHERE s.name IS NOT NULL ORDER BY upper(btrim(s.name)), s.idsprd;
    INSERT INTO pg_temp.fc_terr (tisn, countries, iscountry, nom, nom_en)
    WITH RECURSIVE t AS (
        SELECT tisn, nom, nom_en,
               CASE WHEN tisn = 2136 THEN NULL
                    WHEN COALESCE(btrim(members), '') = '' THEN NULL
                    ELSE (SELECT array_agg(btrim(x)::integer) FROM unnest(string_to_array(members, ',')) x
                          WHERE btrim(x) ~ '^[0-9]+$') END AS direct
        FROM territoires WHERE tisn IS NOT NULL
    ), expand (root, code, depth) AS (
        SELECT tisn, tisn, 0 FROM t WHERE direct IS NOT NULL
        UNION
        SELECT e.root, m, e.depth + 1
        FROM expand e JOIN t ON t.tisn = e.code CROSS JOIN LATERAL unnest(t.direct) m
        WHERE e.depth < 10
    )
    SELECT t.tisn,
           CASE WHEN t.tisn <> 2136 AND t.direct IS NULL THEN ARRAY[t.tisn] END,
           t.tisn <> 2136 AND t.direct IS NULL, t.nom, t.nom_en
    FROM (SELECT DISTINCT ON (tisn) * FROM t ORDER BY tisn) t;

    SELECT fc2_set(array_agg(tisn)) INTO allc FROM pg_temp.fc_terr WHERE iscountry;
    UPDATE pg_temp.fc_terr SET countries = allc WHERE tisn = 2136;
    -- Groups of codes: the countries their members reach.
    WITH RECURSIVE t AS (
        SELECT tisn, (SELECT array_agg(btrim(x)::integer) FROM unnest(string_to_array(members, ',')) x
                      WHERE btrim(x) ~ '^[0-9]+$') AS direct
        FROM territoires WHERE tisn IS NOT NULL AND tisn <> 2136 AND COALESCE(btrim(members), '') <> ''
    ), expand (root, code, depth) AS (
        SELECT tisn, m, 1 FROM t CROSS JOIN LATERAL unnest(t.direct) m
        UNION
        SELECT e.root, m, e.depth + 1
        FROM expand e JOIN t ON t.tisn = e.code CROSS JOIN LATERAL unnest(t.direct) m
        WHERE e.depth < 10
    ), reach AS (
        SELECT e.root, fc2_set(array_agg(c)) AS countries
        FROM expand e JOIN pg_temp.fc_terr f ON f.tisn = e.code CROSS JOIN LATERAL unnest(f.countries) c
        WHERE f.iscountry OR f.tisn = 2136
        GROUP BY e.root
    )
    UPDATE pg_temp.fc_terr f SET countries = reach.countries FROM reach WHERE f.tisn = reach.root;
    UPDATE pg_temp.fc_terr SET countries = '{}' WHERE countries IS NULL;

    INSERT INTO pg_temp.fc_cg (idcountrygroup, countries, name, incl, excl)
    SELECT g.idcountrygroup,
           fc2_minus(
               fc2_set((SELECT array_agg(c) FROM tisningroups i JOIN pg_temp.fc_terr f ON f.tisn = i.tisn
                        CROSS JOIN LATERAL unnest(f.countries) c
                        WHERE i.idcountrygroup = g.idcountrygroup AND i.include IS DISTINCT FROM false)),
               fc2_set((SELECT array_agg(c) FROM tisningroups i JOIN pg_temp.fc_terr f ON f.tisn = i.tisn
                        CROSS JOIN LATERAL unnest(f.countries) c
                        WHERE i.idcountrygroup = g.idcountrygroup AND i.include IS FALSE))),
           g.name,
           fc2_set((SELECT array_agg(i.tisn) FROM tisningroups i
                    WHERE i.idcountrygroup = g.idcountrygroup AND i.include IS DISTINCT FROM false)),
           fc2_set((SELECT array_agg(i.tisn) FROM tisningroups i
                    WHERE i.idcountrygroup = g.idcountrygroup AND i.include IS FALSE))
    FROM countrygroups g;
END
$$;

-- Countries of a society's home territory; empty when unknown (tisn <= 1).
CREATE OR REPLACE FUNCTION fc2_sprd_countries(idsprd_ integer)
RETURNS integer[] LANGUAGE plpgsql STABLE AS $$
DECLARE
    r integer[];
BEGIN
    SELECT f.countries INTO r FROM sprd s JOIN pg_temp.fc_terr f ON f.tisn = s.tisn
    WHERE s.idsprd = idsprd_ AND s.tisn > 1;
    RETURN COALESCE(r, '{}');
END
$$;

-- Territory of an agreement: its country group; without one, a society
-- agreement (type 7) covers its society's territory and any other the World.
CREATE OR REPLACE FUNCTION fc2_agr_countries(idagreement_ integer)
RETURNS integer[] LANGUAGE plpgsql STABLE AS $$
DECLARE
    g record;
    r integer[];
BEGIN
    SELECT * INTO g FROM agreements WHERE idagreement = idagreement_;
    IF NOT FOUND THEN
        RETURN '{}';
    END IF;
    IF g.idcountrygroup IS NOT NULL THEN
        SELECT countries INTO r FROM pg_temp.fc_cg WHERE idcountrygroup = g.idcountrygroup;
        RETURN COALESCE(r, '{}');
    END IF;
    IF g.idtypecontrat = 7 THEN
        RETURN fc2_sprd_countries(g.idsprd);
    END IF;
    RETURN (SELECT allc FROM pg_temp.fc_ctx);
END
$$;

-- Agreements through which holder x hands its shares on in chain ch of work w:
-- one row per agreement, with its assignee.
-- The agreements of the call: those in force on the date, of a type that
-- hands shares on, reaching the scope, with their assignee; and who may hand
-- on through each (its assignors, the members of an assignor group that may
-- be used for agreements, the publishers it lists).
CREATE OR REPLACE FUNCTION fc2_load_agreements(works integer[])
RETURNS void LANGUAGE plpgsql VOLATILE AS $$
DECLARE
    ctx record;
    v_only integer[];
BEGIN
    SELECT * INTO ctx FROM pg_temp.fc_ctx;
    -- A few works (a preview) need only the agreements their holders, and
    -- then those agreements' assignees, may hand on through.
    IF cardinality(works) <= 20 THEN
        WITH RECURSIVE src (idactor, idagreement) AS (
            SELECT a.idactor, a.idagreement FROM agreementsactors a WHERE a.isassignor AND a.idactor IS NOT NULL
            UNION ALL
            SELECT l.idadmembre, a.idagreement FROM agreementsactors a
            JOIN groupesadlink l ON l.idadgroupe = a.idactor JOIN ad ga ON ga.idad = l.idadgroupe
            WHERE a.isassignor AND ga.group_canbeusedforagreements
            UNION ALL
            SELECT p.idactor, p.idagreement FROM agreementpublishers p WHERE p.idactor IS NOT NULL
        ), reach (idad, depth) AS (
            SELECT DISTINCT c.idad, 0 FROM copyrightad c WHERE c.idoeu = ANY (works) AND c.idad IS NOT NULL
            UNION
            SELECT a.idactor, r.depth + 1 FROM reach r JOIN src ON src.idactor = r.idad
            JOIN agreementsactors a ON a.idagreement = src.idagreement AND a.isassignor IS NOT TRUE
            WHERE r.depth < 7 AND a.idactor IS NOT NULL
        )
        SELECT COALESCE(array_agg(DISTINCT src.idagreement), '{}') INTO v_only
        FROM reach JOIN src ON src.idactor = reach.idad;
    END IF;
    INSERT INTO pg_temp.fc_agr
    SELECT x.idagreement, fc2_inter(x.gc, ctx.scope), x.hasgroups, x.ps, x.y, x.ny, x.rp, x.rm, x.rs, x.mu,
           x.prefusa, x.datemin, cardinality(x.gc)
    FROM (
        SELECT g.idagreement, fc2_agr_countries(g.idagreement) AS gc,
               EXISTS (SELECT 1 FROM agreementsgroups ag WHERE ag.idagreement = g.idagreement) AS hasgroups,
               COALESCE(g.cwr_agreementtype, 'PG') = 'PS' AS ps,
               (SELECT a.idactor FROM agreementsactors a
                WHERE a.idagreement = g.idagreement AND a.isassignor IS NOT TRUE AND a.idactor IS NOT NULL
                ORDER BY a.idagreementactor LIMIT 1) AS y,
               (SELECT count(*)::integer FROM agreementsactors a
                WHERE a.idagreement = g.idagreement AND a.isassignor IS NOT TRUE AND a.idactor IS NOT NULL) AS ny,
               COALESCE(g.ratioperf, 100)::numeric AS rp, COALESCE(g.ratiomech, 100)::numeric AS rm,
               COALESCE(g.ratiosync, 100)::numeric AS rs, COALESCE(g.cancollectcamechshare, true) AS mu,
               COALESCE(g.preferredforusa, false) AS prefusa, g.datemin
        FROM agreements g
        WHERE COALESCE(g.idtypecontrat, 0) NOT IN (1, 8)
          AND g.isactive IS DISTINCT FROM false
          AND (g.datemin IS NULL OR g.datemin <= ctx.d)
          AND (g.datemax IS NULL OR ctx.d <= g.datemax)
          AND COALESCE(g.cwr_agreementtype, 'PG') IN ('PG', 'PS')
          AND (v_only IS NULL OR g.idagreement = ANY (v_only))) x
    WHERE x.gc && ctx.scope AND x.y IS NOT NULL
      AND (cardinality(ctx.soused) = 0 OR x.y = ANY (ctx.soused));

    INSERT INTO pg_temp.fc_agrsrc (idactor, idagreement)
    SELECT a.idactor, a.idagreement FROM agreementsactors a JOIN pg_temp.fc_agr f ON f.idagreement = a.idagreement
    WHERE a.isassignor AND a.idactor IS NOT NULL
    UNION
    SELECT l.idadmembre, a.idagreement FROM agreementsactors a JOIN pg_temp.fc_agr f ON f.idagreement = a.idagreement
    JOIN groupesadlink l ON l.idadgroupe = a.idactor JOIN ad ga ON ga.idad = l.idadgroupe
    WHERE a.isassignor AND ga.group_canbeusedforagreements
    UNION
    SELECT p.idactor, p.idagreement FROM agreementpublishers p JOIN pg_temp.fc_agr f ON f.idagreement = p.idagreement
    WHERE p.idactor IS NOT NULL;
    IF v_only IS NULL THEN
        ANALYZE pg_temp.fc_agr;
        ANALYZE pg_temp.fc_agrsrc;
    END IF;
END
$$;

-- Agreements through which holder x hands its shares on in chain ch of work w:
-- one row per agreement, with its assignee.
CREATE OR REPLACE FUNCTION fc2_agreements_of(x integer, w integer, ch text)
RETURNS TABLE (idagreement integer, dst integer, nassignees integer, countries integer[],
               rp numeric, rm numeric, rs numeric, mu boolean, prefusa boolean, grp boolean,
               datemin date, gsize integer)
LANGUAGE plpgsql STABLE SET plan_cache_mode = force_generic_plan AS $$
BEGIN
    RETURN QUERY
    SELECT c.idagreement, c.y, c.ny, c.gc, c.rp, c.rm, c.rs, c.mu, c.prefusa, c.hasgroups, c.datemin, c.gsize
    FROM pg_temp.fc_agrsrc src JOIN pg_temp.fc_agr c ON c.idagreement = src.idagreement
    WHERE src.idactor = x
      AND (NOT c.hasgroups
           OR EXISTS (SELECT 1 FROM agreementsgroups ag JOIN oegroupes og ON og.idgroupe = ag.idgroupe
                      WHERE ag.idagreement = c.idagreement AND og.idoeu = w))
      -- A PS agreement covers only its groups' works or lines naming it.
      AND (NOT c.ps
           OR (c.hasgroups AND EXISTS (SELECT 1 FROM agreementsgroups ag JOIN oegroupes og
                                       ON og.idgroupe = ag.idgroupe
                                       WHERE ag.idagreement = c.idagreement AND og.idoeu = w))
           OR EXISTS (SELECT 1 FROM copyrightad l WHERE l.idoeu = w AND l.idagreement = c.idagreement))
      -- Creator societies: none rejected, and every creator accepted when a list is given.
      AND NOT EXISTS (SELECT 1 FROM agreementcreatorcmos cm
                      JOIN sprd s ON s.idsprd = cm.idsprd
                      JOIN pg_temp.fc_lines fl ON fl.chain = ch AND fl.kind = 'C'
                      WHERE cm.idagreement = c.idagreement AND cm.include IS FALSE
                        AND upper(btrim(s.name)) = (SELECT upper(btrim(ad.societede)) FROM ad WHERE ad.idad = fl.idad))
      AND (NOT EXISTS (SELECT 1 FROM agreementcreatorcmos cm
                       WHERE cm.idagreement = c.idagreement AND cm.include IS DISTINCT FROM false)
           OR NOT EXISTS (SELECT 1 FROM pg_temp.fc_lines fl
                          WHERE fl.chain = ch AND fl.kind = 'C'
                            AND NOT EXISTS (SELECT 1 FROM agreementcreatorcmos cm
                                            JOIN sprd s ON s.idsprd = cm.idsprd
                                            WHERE cm.idagreement = c.idagreement
                                              AND cm.include IS DISTINCT FROM false
                                              AND upper(btrim(s.name)) = (SELECT upper(btrim(ad.societede))
                                                                          FROM ad WHERE ad.idad = fl.idad))))
    ORDER BY c.idagreement;
END
$$;

-- Output form of a set of countries: array text, main code, added and removed
-- codes, name and the equal country group. groups lists the country groups
-- the row came from.
CREATE OR REPLACE FUNCTION fc2_form(s integer[], groups integer[],
    OUT aggtisn text, OUT tmain integer, OUT tadded text, OUT tremoved text,
    OUT tname text, OUT cg integer)
LANGUAGE plpgsql STABLE AS $$
DECLARE
    code record;
    g record;
BEGIN
    tadded := '{}';
    SELECT c.idcountrygroup INTO cg FROM pg_temp.fc_cg c
    WHERE c.countries = s ORDER BY (c.idcountrygroup = ANY (groups)) DESC, c.idcountrygroup LIMIT 1;
    cg := COALESCE(cg, -1);

    SELECT * INTO code FROM pg_temp.fc_terr t WHERE t.countries = s
    ORDER BY t.iscountry DESC, t.tisn LIMIT 1;
    IF FOUND THEN
        aggtisn := '{' || code.tisn || '}';
        tmain := code.tisn;
        tremoved := '{}';
        tname := left(COALESCE(code.nom_en, code.nom, code.tisn::text), 100);
        RETURN;
    END IF;
    aggtisn := s::text;

    SELECT * INTO g FROM pg_temp.fc_cg c
    WHERE c.countries = s AND c.idcountrygroup = ANY (groups) ORDER BY c.idcountrygroup LIMIT 1;
    IF FOUND THEN
        IF cardinality(g.incl) = 1 THEN
            tmain := g.incl[1];
            tremoved := g.excl::text;
        ELSE
            tmain := 0;
            tremoved := '{}';
        END IF;
        tname := left(COALESCE(g.name, ''), 100);
        RETURN;
    END IF;

    SELECT t.*, fc2_minus(t.countries, s) AS rest INTO code FROM pg_temp.fc_terr t
    WHERE NOT t.iscountry AND s <@ t.countries
      AND cardinality(t.countries) - cardinality(s) < cardinality(s)
    ORDER BY cardinality(t.countries), t.tisn LIMIT 1;
    IF FOUND THEN
        tmain := code.tisn;
        tremoved := code.rest::text;
        -- A set that is some country group's goes by that group's name.
        SELECT c.name INTO tname FROM pg_temp.fc_cg c WHERE c.countries = s AND c.name IS NOT NULL
        ORDER BY c.idcountrygroup LIMIT 1;
        tname := left(COALESCE(tname, COALESCE(code.nom_en, code.nom, code.tisn::text) || ' excl. '
                      || (SELECT string_agg(COALESCE(t.nom_en, t.nom, t.tisn::text), ', ' ORDER BY r)
                          FROM unnest(code.rest) r LEFT JOIN pg_temp.fc_terr t ON t.tisn = r)), 100);
        RETURN;
    END IF;

    tmain := 0;
    tremoved := '{}';
    SELECT c.name INTO tname FROM pg_temp.fc_cg c WHERE c.idcountrygroup = cg;
    IF tname IS NULL THEN
        tname := (SELECT string_agg(COALESCE(t.nom_en, t.nom, x::text), ', ' ORDER BY x)
                  FROM unnest(s) x LEFT JOIN pg_temp.fc_terr t ON t.tisn = x);
    END IF;
    tname := left(tname, 100);
END
$$;

-- Resolves one work into pg_temp.fc_out.
-- No JIT: the small work tables carry no statistics, and compiling a plan
-- that reads a handful of rows costs far more than running it. Generic plans:
-- planning each statement anew for each work's values cost more than the
-- statements themselves. Holders' names are looked up by key, never joined:
-- without statistics the planner would read the whole holders table for the
-- few rows of a work.
CREATE OR REPLACE FUNCTION fc2_work(w integer)
RETURNS void LANGUAGE plpgsql VOLATILE SET jit = off SET plan_cache_mode = force_generic_plan AS $$
DECLARE
    ctx record;
    ch text;
    r record;
    l record;
    x record;
    a record;
    v_nid integer;
    v_lk integer := 0;
    v_next integer := -1;
    v_round integer;
    v_assignor integer;
    v_npub integer;
    v_cc boolean;
    v_dst integer;
    v_avail numeric[];
    v_give numeric[];
    v_ratio numeric[];
    v_lc numeric[];
    v_tl record;
    v_capped boolean;
    v_name text;
    v_pure boolean := true;
    v_ncell integer;
    v_soc text;
BEGIN
    SELECT * INTO ctx FROM pg_temp.fc_ctx;
    -- Small per-work tables are emptied with DELETE: TRUNCATE costs a new file each time.
    DELETE FROM pg_temp.fc_lines;

    -- Lines: markers of imported roles read as their role, comments skipped.
    FOR l IN
        SELECT c.*, COALESCE(btrim(c.lettrage), '') AS ch,
               CASE WHEN upper(btrim(c.role)) IN ('XA', 'XC', 'XE') THEN substr(upper(btrim(c.role)), 2)
                    ELSE upper(btrim(COALESCE(c.role, ''))) END AS nrole,
               ad.nom AS adnom, CASE WHEN ad.actortype = 1 THEN COALESCE(ad.specialsplit, 0) END AS sharing
        FROM copyrightad c LEFT JOIN ad ON ad.idad = c.idad
        WHERE c.idoeu = w AND upper(btrim(COALESCE(c.role, ''))) <> 'COM'
        ORDER BY c.idcopyright
    LOOP
        DECLARE
            v_rtype text;
            v_terr integer[];
            v_tcg integer;
        BEGIN
            SELECT ro.type INTO v_rtype FROM roles ro WHERE ro.role = l.nrole;
            IF COALESCE(btrim(v_rtype), '') = '' THEN
                PERFORM fc2_msg('W', w, l.ch, 'LINE',
                    format('Rôle %s de %s sans type : type S', quote_literal(l.nrole), COALESCE(l.adnom, l.idad::text)));
                v_rtype := 'S';
            END IF;
            v_tcg := NULL;
            IF l.tisn IS NULL OR l.tisn IN (0, 2136) THEN
                v_terr := ctx.allc;
            ELSIF EXISTS (SELECT 1 FROM pg_temp.fc_terr WHERE tisn = l.tisn) THEN
                SELECT countries INTO v_terr FROM pg_temp.fc_terr WHERE tisn = l.tisn;
                IF EXISTS (SELECT 1 FROM pg_temp.fc_cg WHERE idcountrygroup = l.tisn) THEN
                    PERFORM fc2_msg('W', w, l.ch, 'LINE',
                        format('Territoire %s ambigu : lu comme territoire, ligne %s', l.tisn, l.idcopyright));
                END IF;
            ELSIF EXISTS (SELECT 1 FROM pg_temp.fc_cg WHERE idcountrygroup = l.tisn) THEN
                SELECT countries INTO v_terr FROM pg_temp.fc_cg WHERE idcountrygroup = l.tisn;
                v_tcg := l.tisn;
            ELSE
                PERFORM fc2_msg('E', w, l.ch, 'LINE',
                    format('Territoire %s inconnu : ligne %s ignorée', l.tisn, l.idcopyright));
                CONTINUE;
            END IF;
            IF l.perfowned < 0 OR l.mechowned < 0 OR l.syncowned < 0 THEN
                PERFORM fc2_msg('E', w, l.ch, 'LINE',
                    format('Part négative pour %s, ligne %s', COALESCE(l.adnom, l.idad::text), l.idcopyright));
            END IF;
            INSERT INTO pg_temp.fc_lines VALUES (
                l.idcopyright, l.ch, l.idad, l.nrole, v_rtype,
                CASE WHEN v_rtype = 'A' THEN 'C'
                     WHEN l.nrole IN ('E', 'CE') THEN 'P'
                     WHEN l.nrole IN ('SE', 'ADM', 'ES') THEN 'S'
                     ELSE 'O' END,
                COALESCE(l.iscontrolled, false) OR l.idad = ANY (ctx.soused),
                COALESCE(l.perfowned, 0), COALESCE(l.mechowned, 0), COALESCE(l.syncowned, 0),
                l.perfcoll, l.mechcoll, l.synccoll, v_terr, v_tcg, l.parent, l.idagreement, NULL,
                COALESCE(l.perfowned, 0), COALESCE(l.mechowned, 0), COALESCE(l.syncowned, 0), l.sharing);
        END;
    END LOOP;

    -- Territory lines: a line naming as parent a line of the same holder and
    -- role; without a parent, a territory-only line with no owned share beside
    -- exactly one World line of that holder and role.
    UPDATE pg_temp.fc_lines t SET mainlid = m.lid
    FROM pg_temp.fc_lines m
    WHERE t.parent = m.lid AND m.idad = t.idad AND m.role = t.role AND m.chain = t.chain AND t.lid <> m.lid;
    UPDATE pg_temp.fc_lines t SET mainlid = (
        SELECT m.lid FROM pg_temp.fc_lines m
        WHERE m.chain = t.chain AND m.idad = t.idad AND m.role = t.role AND m.lid <> t.lid
          AND m.terr = ctx.allc AND m.mainlid IS NULL ORDER BY m.lid LIMIT 1)
    WHERE t.mainlid IS NULL AND t.parent IS NULL AND t.terr <> ctx.allc
      AND t.po = 0 AND t.mo = 0 AND t.so = 0
      AND (SELECT count(*) FROM pg_temp.fc_lines m
           WHERE m.chain = t.chain AND m.idad = t.idad AND m.role = t.role AND m.lid <> t.lid
             AND m.terr = ctx.allc AND m.mainlid IS NULL) = 1;

    -- A creator listed twice in a chain with the same territory becomes one
    -- line (A and C give CA), when the third party asks for it; territory
    -- lines of the merged lines follow the line kept.
    IF ctx.mergecreators THEN
        FOR r IN SELECT fl.chain, fl.idad, min(fl.lid) AS keep, count(*) AS n,
                        CASE WHEN bool_or(fl.role IN ('A', 'CA', 'AC')) AND bool_or(fl.role IN ('C', 'CA', 'AC'))
                             THEN 'CA'
                             WHEN count(DISTINCT fl.role) = 1 THEN min(fl.role) END AS role,
                        max((SELECT ad.nom FROM ad WHERE ad.idad = fl.idad)) AS nom
                 FROM pg_temp.fc_lines fl
                 WHERE fl.kind = 'C' AND fl.mainlid IS NULL AND fl.sharing IS NULL
                 GROUP BY fl.chain, fl.idad, fl.terr HAVING count(*) > 1 ORDER BY 1, 3 LOOP
            UPDATE pg_temp.fc_lines k SET
                role = COALESCE(r.role, k.role),
                ctrl = mg.ctrl, po = mg.po, mo = mg.mo, so = mg.so, opo = mg.opo, omo = mg.omo, oso = mg.oso,
                pc = mg.pc, mc = mg.mc, sc = mg.sc
            FROM (SELECT bool_or(fl.ctrl) AS ctrl, sum(fl.po) AS po, sum(fl.mo) AS mo, sum(fl.so) AS so,
                         sum(fl.opo) AS opo, sum(fl.omo) AS omo, sum(fl.oso) AS oso,
                         CASE WHEN bool_or(fl.pc IS NOT NULL) THEN sum(COALESCE(fl.pc, fl.po)) END AS pc,
                         CASE WHEN bool_or(fl.mc IS NOT NULL) THEN sum(COALESCE(fl.mc, fl.mo)) END AS mc,
                         CASE WHEN bool_or(fl.sc IS NOT NULL) THEN sum(COALESCE(fl.sc, fl.so)) END AS sc
                  FROM pg_temp.fc_lines fl JOIN pg_temp.fc_lines k2 ON k2.lid = r.keep
                  WHERE fl.chain = r.chain AND fl.idad = r.idad AND fl.kind = 'C' AND fl.mainlid IS NULL
                    AND fl.sharing IS NULL AND fl.terr = k2.terr) mg
            WHERE k.lid = r.keep;
            WITH gone AS (
                DELETE FROM pg_temp.fc_lines fl USING pg_temp.fc_lines k
                WHERE k.lid = r.keep AND fl.lid <> r.keep AND fl.chain = r.chain AND fl.idad = r.idad
                  AND fl.kind = 'C' AND fl.mainlid IS NULL AND fl.sharing IS NULL AND fl.terr = k.terr
                RETURNING fl.lid)
            UPDATE pg_temp.fc_lines t SET mainlid = r.keep FROM gone WHERE t.mainlid = gone.lid;
            PERFORM fc2_msg('I', w, r.chain, 'ROWS',
                format('Créateur %s présent %s fois : lignes fusionnées (%s)', COALESCE(r.nom, r.idad::text), r.n,
                       (SELECT role FROM pg_temp.fc_lines WHERE lid = r.keep)));
        END LOOP;
    END IF;

    -- Sharing holders are never exported: each share of theirs goes to the
    -- work's controlled lines of the kind they name (1 creators, 2 original
    -- publishers, 3 every kind), pro rata of those lines' own shares of that
    -- right, in equal parts where those are all 0. Only the computed owned
    -- shares change; the shares as on the lines stay as they were.
    FOR r IN SELECT fl.*, (SELECT ad.nom FROM ad WHERE ad.idad = fl.idad) AS nom FROM pg_temp.fc_lines fl
             WHERE fl.sharing IS NOT NULL AND fl.mainlid IS NULL ORDER BY fl.lid LOOP
        UPDATE pg_temp.fc_lines b SET
            po = b.po + r.po * q.wp, mo = b.mo + r.mo * q.wm, so = b.so + r.so * q.ws,
            pc = CASE WHEN b.pc IS NULL AND (r.pc IS NULL OR b.kind = 'S') THEN NULL
                      ELSE COALESCE(b.pc, b.opo) + COALESCE(r.pc, r.po) * q.wp END,
            mc = CASE WHEN b.mc IS NULL AND (r.mc IS NULL OR b.kind = 'S') THEN NULL
                      ELSE COALESCE(b.mc, b.omo) + COALESCE(r.mc, r.mo) * q.wm END,
            sc = CASE WHEN b.sc IS NULL AND (r.sc IS NULL OR b.kind = 'S') THEN NULL
                      ELSE COALESCE(b.sc, b.oso) + COALESCE(r.sc, r.so) * q.ws END
        FROM (SELECT bl.lid,
                     CASE WHEN sum(bl.opo) OVER () > 0 THEN bl.opo / sum(bl.opo) OVER () ELSE 1.0 / count(*) OVER () END AS wp,
                     CASE WHEN sum(bl.omo) OVER () > 0 THEN bl.omo / sum(bl.omo) OVER () ELSE 1.0 / count(*) OVER () END AS wm,
                     CASE WHEN sum(bl.oso) OVER () > 0 THEN bl.oso / sum(bl.oso) OVER () ELSE 1.0 / count(*) OVER () END AS ws
              FROM pg_temp.fc_lines bl
              WHERE bl.mainlid IS NULL AND bl.sharing IS NULL AND bl.ctrl
                AND CASE r.sharing WHEN 1 THEN bl.kind = 'C' WHEN 2 THEN bl.kind = 'P' WHEN 3 THEN true
                                   ELSE false END) q
        WHERE b.lid = q.lid;
        IF FOUND THEN
            DELETE FROM pg_temp.fc_lines fl WHERE fl.lid = r.lid OR fl.mainlid = r.lid;
        ELSE
            UPDATE pg_temp.fc_lines SET sharing = NULL WHERE lid = r.lid;
            PERFORM fc2_msg('W', w, r.chain, 'LINE',
                format('Partage %s sans ayant droit contrôlé à qui répartir sa part : ligne gardée',
                       COALESCE(r.nom, r.idad::text)));
        END IF;
    END LOOP;

    -- Single-society rule of the CWR registrations: one publisher outside the
    -- society leaves the whole work uncontrolled.
    IF ctx.puresacem AND ctx.profile = 'CWR' THEN
        SELECT upper(btrim(name)) INTO v_soc FROM sprd WHERE idsprd = COALESCE(ctx.tpsprd, 58);
        FOR r IN SELECT fl.*, hx.nom, hx.societede FROM pg_temp.fc_lines fl
                 LEFT JOIN LATERAL (SELECT ad.nom, ad.societede FROM ad WHERE ad.idad = fl.idad OFFSET 0) hx ON true
                 WHERE fl.role IN ('E', 'CE') ORDER BY fl.lid LOOP
            IF upper(btrim(COALESCE(r.societede, ''))) IS DISTINCT FROM v_soc THEN
                v_pure := false;
                PERFORM fc2_msg('I', w, NULL, 'CTRL',
                    format('Éditeur original %s hors %s : œuvre non déposée', COALESCE(r.nom, r.idad::text),
                           COALESCE(v_soc, '?')));
                EXIT;
            END IF;
        END LOOP;
    END IF;

    FOR ch IN SELECT DISTINCT chain FROM pg_temp.fc_lines ORDER BY 1 LOOP
        DELETE FROM pg_temp.fc_nodes;
        DELETE FROM pg_temp.fc_links;
        DELETE FROM pg_temp.fc_cells;
        DELETE FROM pg_temp.fc_sh;
        v_lk := 0;
        -- Holders: the chain's main lines that meet the scope.
        INSERT INTO pg_temp.fc_nodes (nid, chain, lid, idad, role, rtype, kind, ctrl, po, mo, so, pc, mc, sc,
                                      terr, lvl, idagreement, opo, omo, oso)
        SELECT fl.lid, ch, fl.lid, fl.idad, fl.role, fl.rtype, fl.kind, fl.ctrl, fl.po, fl.mo, fl.so,
               fl.pc, fl.mc, fl.sc, fc2_inter(fl.terr, ctx.scope),
               CASE fl.kind WHEN 'P' THEN 1 WHEN 'S' THEN 2 ELSE 0 END, fl.idagreement, fl.opo, fl.omo, fl.oso
        FROM pg_temp.fc_lines fl
        WHERE fl.chain = ch AND fl.mainlid IS NULL AND fl.terr && ctx.scope
          AND (ctx.viewsub OR ctx.profile <> 'FLAT' OR fl.kind <> 'S' OR fl.idad = ANY (ctx.soused));

        SELECT count(*) INTO v_npub FROM pg_temp.fc_nodes WHERE kind = 'P';
        -- Creators hang under the publisher their parent line names, else the
        -- first controlled publisher, else the first one.
        UPDATE pg_temp.fc_nodes c SET cparent = COALESCE(
            (SELECT p.nid FROM pg_temp.fc_nodes p WHERE p.kind = 'P' AND p.lid = c_line.parent),
            (SELECT p.nid FROM pg_temp.fc_nodes p WHERE p.kind = 'P' ORDER BY NOT p.ctrl, p.nid LIMIT 1))
        FROM pg_temp.fc_lines c_line
        WHERE c.kind = 'C' AND c_line.lid = c.lid;

        -- Explicit assignee lines and their assignors.
        FOR r IN SELECT n.*, fl.parent AS lparent, (SELECT ad.nom FROM ad WHERE ad.idad = n.idad) AS adnom
                 FROM pg_temp.fc_nodes n JOIN pg_temp.fc_lines fl ON fl.lid = n.lid
                 WHERE n.kind = 'S' ORDER BY n.nid LOOP
            v_assignor := NULL;
            SELECT p.nid INTO v_assignor FROM pg_temp.fc_nodes p
            WHERE p.nid <> r.nid AND p.lid = COALESCE((SELECT fl.mainlid FROM pg_temp.fc_lines fl
                                                       WHERE fl.lid = r.lparent), r.lparent);
            IF v_assignor IS NULL AND v_npub = 1 THEN
                SELECT p.nid INTO v_assignor FROM pg_temp.fc_nodes p WHERE p.kind = 'P';
            END IF;
            IF v_assignor IS NULL AND v_npub > 1 THEN
                SELECT p.nid INTO v_assignor FROM pg_temp.fc_nodes p
                WHERE p.kind = 'P' AND EXISTS (SELECT 1 FROM fc2_agreements_of(p.idad, w, ch) g WHERE g.dst = r.idad)
                ORDER BY p.nid LIMIT 1;
                IF v_assignor IS NULL THEN
                    SELECT p.nid INTO v_assignor FROM pg_temp.fc_nodes p
                    WHERE p.kind = 'P' ORDER BY NOT p.ctrl, p.nid LIMIT 1;
                    PERFORM fc2_msg('W', w, ch, 'CHAIN',
                        format('%s (%s) : cédant pris par défaut', COALESCE(r.adnom, r.idad::text), r.role));
                END IF;
            END IF;
            IF v_assignor IS NULL THEN
                UPDATE pg_temp.fc_nodes SET err = true WHERE nid = r.nid;
                PERFORM fc2_msg('E', w, ch, 'CHAIN',
                    format('%s (%s) sans éditeur original dans la chaîne', COALESCE(r.adnom, r.idad::text), r.role));
                CONTINUE;
            END IF;
            UPDATE pg_temp.fc_nodes SET assignor = v_assignor WHERE nid = r.nid;
            -- Terms: the agreement the line names, else one of the pair, else full transfer.
            SELECT g.idagreement, COALESCE(g.ratioperf, 100)::numeric AS rp, COALESCE(g.ratiomech, 100)::numeric AS rm,
                   COALESCE(g.ratiosync, 100)::numeric AS rs, COALESCE(g.cancollectcamechshare, true) AS mu,
                   COALESCE(g.preferredforusa, false) AS prefusa, g.datemin
            INTO a FROM agreements g WHERE g.idagreement = r.idagreement;
            IF NOT FOUND THEN
                SELECT g.idagreement, g.rp, g.rm, g.rs, g.mu, g.prefusa, g.datemin INTO a
                FROM pg_temp.fc_nodes p, fc2_agreements_of(p.idad, w, ch) g
                WHERE p.nid = v_assignor AND g.dst = r.idad ORDER BY g.idagreement LIMIT 1;
            END IF;
            v_lk := v_lk + 1;
            IF a.idagreement IS NULL THEN
                INSERT INTO pg_temp.fc_links VALUES (v_lk, v_assignor, r.nid, r.terr, 100, 100, 100, true,
                                                     NULL, true, false, false, NULL, NULL);
            ELSE
                INSERT INTO pg_temp.fc_links VALUES (v_lk, v_assignor, r.nid, r.terr, a.rp, a.rm, a.rs, a.mu,
                                                     a.idagreement, true, a.prefusa, false, a.datemin, NULL);
            END IF;
        END LOOP;
        -- Levels of explicit assignees: one below their assignor.
        FOR v_round IN 1..6 LOOP
            UPDATE pg_temp.fc_nodes n SET lvl = p.lvl + 1
            FROM pg_temp.fc_nodes p WHERE n.assignor = p.nid AND n.lvl <> p.lvl + 1;
            EXIT WHEN NOT FOUND;
        END LOOP;

        -- Derived links, round by round from the publishers and assignees.
        DELETE FROM pg_temp.fc_front;
        INSERT INTO pg_temp.fc_front SELECT nid FROM pg_temp.fc_nodes WHERE kind IN ('P', 'S') AND NOT err;
        FOR v_round IN 1..7 LOOP
            EXIT WHEN NOT EXISTS (SELECT 1 FROM pg_temp.fc_front);
            DELETE FROM pg_temp.fc_newfront;
            FOR x IN SELECT n.*, (SELECT ad.nom FROM ad WHERE ad.idad = n.idad) AS adnom
                     FROM pg_temp.fc_front f JOIN pg_temp.fc_nodes n ON n.nid = f.nid ORDER BY n.nid LOOP
                FOR a IN SELECT * FROM fc2_agreements_of(x.idad, w, ch) LOOP
                    CONTINUE WHEN a.dst = x.idad;
                    -- The flat formats without sub-publishers leave out every
                    -- assignee that is not associated, derived ones too.
                    CONTINUE WHEN ctx.profile = 'FLAT' AND NOT ctx.viewsub AND NOT (a.dst = ANY (ctx.soused));
                    IF a.nassignees > 1 THEN
                        PERFORM fc2_msg('W', w, ch, 'AGR',
                            format('Contrat %s : %s cessionnaires, le premier retenu', a.idagreement, a.nassignees));
                    END IF;
                    -- A holder above x in the chain taking from x again is a cycle.
                    IF EXISTS (WITH RECURSIVE up(nid) AS (
                                   SELECT x.nid
                                   UNION
                                   SELECT lk.src FROM pg_temp.fc_links lk JOIN up ON lk.dst = up.nid)
                               SELECT 1 FROM up JOIN pg_temp.fc_nodes n ON n.nid = up.nid
                               WHERE n.idad = a.dst) THEN
                        PERFORM fc2_msg('E', w, ch, 'CHAIN',
                            format('Contrat %s : cycle de cessions pour %s', a.idagreement, COALESCE(x.adnom, x.idad::text)));
                        UPDATE pg_temp.fc_nodes SET err = true WHERE nid = x.nid;
                        CONTINUE;
                    END IF;
                    IF x.lvl + 1 > 6 THEN
                        PERFORM fc2_msg('E', w, ch, 'CHAIN',
                            format('Contrat %s : chaîne trop profonde sous %s', a.idagreement, COALESCE(x.adnom, x.idad::text)));
                        UPDATE pg_temp.fc_nodes SET err = true WHERE nid = x.nid;
                        CONTINUE;
                    END IF;
                    -- An explicit line of that assignee under x takes the agreement's place.
                    CONTINUE WHEN EXISTS (SELECT 1 FROM pg_temp.fc_links lk JOIN pg_temp.fc_nodes n ON n.nid = lk.dst
                                          WHERE lk.src = x.nid AND lk.explicit AND n.idad = a.dst
                                            AND a.countries <@ lk.terr);
                    -- One node per assignee and agreement: the agreement's
                    -- assignors (co-publishers, or one publisher listed twice)
                    -- all hand on to it, and its gains add up.
                    SELECT n.nid INTO v_dst FROM pg_temp.fc_nodes n
                    WHERE n.lid IS NULL AND n.idad = a.dst AND n.idagreement = a.idagreement;
                    IF NOT FOUND THEN
                        v_dst := v_next;
                        v_next := v_next - 1;
                        INSERT INTO pg_temp.fc_nodes (nid, chain, lid, idad, role, rtype, kind, ctrl,
                                                      po, mo, so, pc, mc, sc, terr, lvl, assignor, idagreement,
                                                      opo, omo, oso)
                        SELECT v_dst, ch, NULL, a.dst, 'SE', COALESCE((SELECT type FROM roles WHERE role = 'SE'), 'E'),
                               'S', COALESCE(ad.controlled, false) OR a.dst = ANY (ctx.soused),
                               0, 0, 0, NULL, NULL, NULL, a.countries, x.lvl + 1, x.nid, a.idagreement, 0, 0, 0
                        FROM (SELECT 1) one LEFT JOIN ad ON ad.idad = a.dst;
                        INSERT INTO pg_temp.fc_newfront VALUES (v_dst);
                    END IF;
                    v_lk := v_lk + 1;
                    INSERT INTO pg_temp.fc_links VALUES (v_lk, x.nid, v_dst, a.countries, a.rp, a.rm, a.rs, a.mu,
                                                         a.idagreement, false, a.prefusa, a.grp, a.datemin, a.gsize);
                END LOOP;
            END LOOP;
            DELETE FROM pg_temp.fc_front;
            INSERT INTO pg_temp.fc_front SELECT nid FROM pg_temp.fc_newfront;
        END LOOP;

        -- Cells: the scope cut by every territory of the chain. Each cell lies
        -- wholly inside or outside each of those territories, so one country
        -- of a cell tells on which side the cell is.
        -- Most chains have no territory that cuts the scope: one cell.
        IF NOT EXISTS (SELECT 1 FROM pg_temp.fc_nodes WHERE fc2_cuts(terr, ctx.scope))
           AND NOT EXISTS (SELECT 1 FROM pg_temp.fc_lines fl WHERE fl.chain = ch AND fl.mainlid IS NOT NULL
                                                                AND fc2_cuts(fl.terr, ctx.scope))
           AND NOT EXISTS (SELECT 1 FROM pg_temp.fc_links WHERE prefusa OR fc2_cuts(terr, ctx.scope)) THEN
            INSERT INTO pg_temp.fc_cells VALUES (1, ctx.scope);
        ELSE
            INSERT INTO pg_temp.fc_cells (cid, countries)
            WITH b AS (
                SELECT terr AS t FROM pg_temp.fc_nodes
                UNION SELECT fl.terr FROM pg_temp.fc_lines fl WHERE fl.chain = ch AND fl.mainlid IS NOT NULL
                UNION SELECT terr FROM pg_temp.fc_links
                UNION SELECT ARRAY[840] WHERE EXISTS (SELECT 1 FROM pg_temp.fc_links WHERE prefusa)
            ), bi AS (SELECT row_number() OVER (ORDER BY t) AS bid, t FROM b
                      WHERE fc2_cuts(t, ctx.scope)),
            sig AS (
                SELECT s.c, COALESCE(array_agg(bx.bid ORDER BY bx.bid) FILTER (WHERE bx.bid IS NOT NULL), '{}') AS sg
                FROM unnest(ctx.scope) s(c)
                LEFT JOIN (SELECT bi.bid, bt.c AS bc FROM bi CROSS JOIN LATERAL unnest(bi.t) bt(c)) bx ON bx.bc = s.c
                GROUP BY s.c
            )
            SELECT row_number() OVER (ORDER BY min(c)), array_agg(c ORDER BY c) FROM sig GROUP BY sg;
        END IF;
        IF NOT EXISTS (SELECT 1 FROM pg_temp.fc_cells) THEN
            INSERT INTO pg_temp.fc_cells VALUES (1, ctx.scope);
        END IF;

        -- Base shares: collected as on the line (owned when not given), a
        -- territory line replacing it right by right in its territory; an
        -- assignee under an assignor starts from nothing.
        INSERT INTO pg_temp.fc_sh (cid, nid, p, m, s, parent, lk)
        SELECT c.cid, n.nid,
               CASE WHEN n.kind = 'S' AND n.assignor IS NOT NULL THEN 0
                    ELSE COALESCE(tl.pc, n.pc, n.po) END,
               CASE WHEN n.kind = 'S' AND n.assignor IS NOT NULL THEN 0
                    ELSE COALESCE(tl.mc, n.mc, n.mo) END,
               CASE WHEN n.kind = 'S' AND n.assignor IS NOT NULL THEN 0
                    ELSE COALESCE(tl.sc, n.sc, n.so) END,
               CASE WHEN n.kind = 'C' THEN COALESCE(n.cparent, -99) ELSE -99 END, NULL
        FROM pg_temp.fc_nodes n JOIN pg_temp.fc_cells c ON (n.terr = ctx.scope OR c.countries[1] = ANY (n.terr))
        LEFT JOIN LATERAL (SELECT t.* FROM pg_temp.fc_lines t
                           WHERE t.mainlid = n.lid AND c.countries[1] = ANY (t.terr)
                           ORDER BY cardinality(t.terr), t.lid LIMIT 1) tl ON true
        WHERE n.lid IS NOT NULL;

        -- Creators' mechanical shares collected by the publishers, when the
        -- third party asks for it and the chain has a controlled publisher side.
        IF ctx.collectacmech AND EXISTS (SELECT 1 FROM pg_temp.fc_nodes WHERE kind IN ('P', 'S') AND ctrl) THEN
            UPDATE pg_temp.fc_sh s SET m = s.m + t.cm * CASE WHEN t.tot > 0 THEN n.mo / t.tot ELSE 1.0 / t.np END
            FROM pg_temp.fc_nodes n,
                 (SELECT sh.cid,
                         (SELECT COALESCE(sum(c.m), 0) FROM pg_temp.fc_sh c JOIN pg_temp.fc_nodes cn ON cn.nid = c.nid
                          WHERE c.cid = sh.cid AND cn.kind = 'C') AS cm,
                         sum(pn.mo) AS tot, count(*) AS np
                  FROM pg_temp.fc_sh sh JOIN pg_temp.fc_nodes pn ON pn.nid = sh.nid
                  WHERE pn.kind = 'P' GROUP BY sh.cid) t
            WHERE n.nid = s.nid AND n.kind = 'P' AND t.cid = s.cid;
            UPDATE pg_temp.fc_sh s SET m = 0 FROM pg_temp.fc_nodes n
            WHERE n.nid = s.nid AND n.kind = 'C'
              AND EXISTS (SELECT 1 FROM pg_temp.fc_sh p JOIN pg_temp.fc_nodes pn ON pn.nid = p.nid
                          WHERE p.cid = s.cid AND pn.kind = 'P');
        END IF;

        -- Links, cell by cell, by increasing assignor level. An explicit line
        -- wins over agreements; between agreements the one preferred for the
        -- USA in the USA, then one restricted to groups, then the narrower
        -- territory, the later start and the lower id. The narrower territory
        -- is that of the agreements themselves, not of their parts inside the
        -- scope: who collects in a country must not depend on who asks.
        FOR r IN
            SELECT c.cid, c.countries, lk.*, sn.lvl AS slvl, sn.kind AS skind,
                   row_number() OVER (PARTITION BY c.cid, lk.src
                                      ORDER BY lk.explicit DESC,
                                               (lk.prefusa AND c.countries <@ ARRAY[840]) DESC,
                                               lk.grp DESC, lk.gsize, lk.datemin DESC NULLS LAST,
                                               lk.idagreement, lk.lk) AS rk,
                   first_value(lk.idagreement) OVER (PARTITION BY c.cid, lk.src
                                      ORDER BY lk.explicit DESC,
                                               (lk.prefusa AND c.countries <@ ARRAY[840]) DESC,
                                               lk.grp DESC, lk.gsize, lk.datemin DESC NULLS LAST,
                                               lk.idagreement, lk.lk) AS winner
            FROM pg_temp.fc_links lk JOIN pg_temp.fc_nodes sn ON sn.nid = lk.src
            JOIN pg_temp.fc_cells c ON (lk.terr = ctx.scope OR c.countries[1] = ANY (lk.terr))
            ORDER BY c.cid, sn.lvl, lk.src, rk
        LOOP
            IF r.rk > 1 AND NOT r.explicit THEN
                -- A conflict is one assignor in one cell: none where the
                -- assignor holds nothing (its lines, or what it was handed,
                -- lie elsewhere; lower levels are done by now).
                IF NOT EXISTS (SELECT 1 FROM pg_temp.fc_links w2 WHERE w2.src = r.src AND w2.explicit
                               AND r.countries[1] = ANY (w2.terr))
                   AND EXISTS (SELECT 1 FROM pg_temp.fc_sh sh WHERE sh.cid = r.cid AND sh.nid = r.src) THEN
                    IF NOT EXISTS (SELECT 1 FROM pg_temp.catexp_debug d WHERE d.idoeu = w AND d.lettrage = ch
                                   AND d.step = 'AGR' AND d.message = format('Contrats %s et %s pour %s : %s retenu',
                                   r.winner, r.idagreement, (SELECT COALESCE((SELECT ad.nom FROM ad WHERE ad.idad = n.idad), n.idad::text)
                                   FROM pg_temp.fc_nodes n WHERE n.nid = r.src), r.winner)) THEN
                        PERFORM fc2_msg('W', w, ch, 'AGR', format('Contrats %s et %s pour %s : %s retenu',
                            r.winner, r.idagreement, (SELECT COALESCE((SELECT ad.nom FROM ad WHERE ad.idad = n.idad), n.idad::text)
                            FROM pg_temp.fc_nodes n WHERE n.nid = r.src), r.winner));
                    END IF;
                END IF;
                CONTINUE;
            END IF;
            SELECT ARRAY[sh.p, sh.m, sh.s] INTO v_avail FROM pg_temp.fc_sh sh WHERE sh.cid = r.cid AND sh.nid = r.src;
            CONTINUE WHEN v_avail IS NULL;
            -- With the creators' mechanical share, a publisher hands on its
            -- creators' mech too.
            IF r.skind = 'P' AND r.mu THEN
                v_avail[2] := v_avail[2] + COALESCE((SELECT sum(sh.m) FROM pg_temp.fc_sh sh
                    JOIN pg_temp.fc_nodes n ON n.nid = sh.nid
                    WHERE sh.cid = r.cid AND n.kind = 'C' AND n.cparent = r.src), 0);
                UPDATE pg_temp.fc_sh sh SET m = 0 FROM pg_temp.fc_nodes n
                WHERE n.nid = sh.nid AND sh.cid = r.cid AND n.kind = 'C' AND n.cparent = r.src;
            END IF;
            -- The assignee line's collected shares, a territory line's first.
            v_lc := ARRAY[NULL, NULL, NULL]::numeric[];
            SELECT ARRAY[COALESCE(tl.pc, n.pc), COALESCE(tl.mc, n.mc), COALESCE(tl.sc, n.sc)] INTO v_lc
            FROM pg_temp.fc_nodes n
            LEFT JOIN LATERAL (SELECT t.* FROM pg_temp.fc_lines t
                               WHERE n.lid IS NOT NULL AND t.mainlid = n.lid AND r.countries[1] = ANY (t.terr)
                               ORDER BY cardinality(t.terr), t.lid LIMIT 1) tl ON true
            WHERE n.nid = r.dst AND n.lid IS NOT NULL;
            IF NOT FOUND THEN
                v_lc := ARRAY[NULL, NULL, NULL]::numeric[];
            END IF;
            v_ratio := ARRAY[r.rp, r.rm, r.rs];
            v_give := ARRAY[0, 0, 0]::numeric[];
            v_capped := false;
            FOR i IN 1..3 LOOP
                v_give[i] := COALESCE(v_lc[i], v_avail[i] * v_ratio[i] / 100);
                IF v_give[i] > v_avail[i] THEN
                    v_give[i] := v_avail[i];
                    v_capped := true;
                END IF;
            END LOOP;
            IF v_capped THEN
                SELECT COALESCE((SELECT ad.nom FROM ad WHERE ad.idad = n.idad), n.idad::text) INTO v_name
                FROM pg_temp.fc_nodes n WHERE n.nid = r.dst;
                PERFORM fc2_msg('W', w, ch, 'SHARE',
                    format('Part collectée de %s plafonnée à %s/%s/%s', v_name,
                           round(v_avail[1], 2), round(v_avail[2], 2), round(v_avail[3], 2)));
            END IF;
            UPDATE pg_temp.fc_sh SET p = v_avail[1] - v_give[1], m = v_avail[2] - v_give[2],
                                     s = v_avail[3] - v_give[3],
                                     parent = (SELECT n.nid FROM pg_temp.fc_nodes n WHERE n.nid = r.dst)
            WHERE cid = r.cid AND nid = r.src;
            INSERT INTO pg_temp.fc_sh AS sh (cid, nid, p, m, s, parent, lk)
            VALUES (r.cid, r.dst, v_give[1], v_give[2], v_give[3], -99, r.lk)
            ON CONFLICT (cid, nid) DO UPDATE SET p = sh.p + excluded.p, m = sh.m + excluded.m,
                                                 s = sh.s + excluded.s, lk = excluded.lk;
        END LOOP;

        -- The collected shares of a cell never pass 100 (across the work's chains).
        FOR r IN SELECT c.countries, 'perf' AS k, sum(sh.p) AS total FROM pg_temp.fc_sh sh
                 JOIN pg_temp.fc_cells c ON c.cid = sh.cid GROUP BY c.cid, c.countries HAVING sum(sh.p) > 100.005
                 UNION ALL
                 SELECT c.countries, 'mech', sum(sh.m) FROM pg_temp.fc_sh sh
                 JOIN pg_temp.fc_cells c ON c.cid = sh.cid GROUP BY c.cid, c.countries HAVING sum(sh.m) > 100.005
                 UNION ALL
                 SELECT c.countries, 'sync', sum(sh.s) FROM pg_temp.fc_sh sh
                 JOIN pg_temp.fc_cells c ON c.cid = sh.cid GROUP BY c.cid, c.countries HAVING sum(sh.s) > 100.005
        LOOP
            PERFORM fc2_msg('W', w, ch, 'SHARE', format('Parts collectées %s sur %s = %s', r.k,
                            left(r.countries::text, 60), round(r.total, 2)));
        END LOOP;

        -- Chain control: a controlled holder on the publisher side collecting
        -- something in the scope; without publishers, a controlled creator.
        IF EXISTS (SELECT 1 FROM pg_temp.fc_nodes WHERE kind IN ('P', 'S')) THEN
            v_cc := EXISTS (SELECT 1 FROM pg_temp.fc_sh sh JOIN pg_temp.fc_nodes n ON n.nid = sh.nid
                            WHERE n.kind IN ('P', 'S') AND n.ctrl AND (sh.p > 0 OR sh.m > 0 OR sh.s > 0));
        ELSE
            v_cc := EXISTS (SELECT 1 FROM pg_temp.fc_nodes WHERE kind = 'C' AND ctrl);
        END IF;
        v_cc := v_cc AND v_pure;

        -- The third party may name the holder that stands for the top ADM of
        -- each branch (the one with no ADM above it).
        IF ctx.replaceadm IS NOT NULL THEN
            FOR r IN SELECT n.nid, COALESCE((SELECT ad.nom FROM ad WHERE ad.idad = n.idad), n.idad::text) AS nom
                     FROM pg_temp.fc_nodes n
                     WHERE n.role = 'ADM' AND n.idad <> ctx.replaceadm
                       AND NOT EXISTS (
                           WITH RECURSIVE up(nid) AS (
                               SELECT lk.dst FROM pg_temp.fc_links lk WHERE lk.src = n.nid
                               UNION
                               SELECT lk.dst FROM pg_temp.fc_links lk JOIN up ON lk.src = up.nid)
                           SELECT 1 FROM up JOIN pg_temp.fc_nodes m ON m.nid = up.nid WHERE m.role = 'ADM')
                     ORDER BY n.nid LOOP
                UPDATE pg_temp.fc_nodes SET origidad = idad, idad = ctx.replaceadm WHERE nid = r.nid;
                PERFORM fc2_msg('I', w, ch, 'ROWS', format('ADM %s remplacé par %s', r.nom,
                    COALESCE((SELECT ad.nom FROM ad WHERE ad.idad = ctx.replaceadm), ctx.replaceadm::text)));
            END LOOP;
        END IF;

        -- Rows: a holder's cells grouped by collected shares, parent and agreement.
        -- The cells cut the scope, so a row holding all of them is the scope.
        SELECT count(*) INTO v_ncell FROM pg_temp.fc_cells;
        INSERT INTO pg_temp.fc_out (idoeu, chain, nid, idad, role, rtype, kind, lvl, parent, ctrl,
                                    po, mo, so, opo, omo, oso, p, m, s, countries, idagreement, codecg, err, asrc,
                                    oidad, oasrc)
        SELECT w, ch, n.nid, n.idad, n.role, n.rtype, n.kind, n.lvl,
               CASE WHEN g.parent = -99 THEN -99 ELSE (SELECT pn.idad FROM pg_temp.fc_nodes pn WHERE pn.nid = g.parent) END,
               CASE WHEN n.kind IN ('C', 'P') THEN v_cc WHEN n.kind = 'S' THEN n.ctrl AND v_pure ELSE false END,
               n.po, n.mo, n.so, n.opo, n.omo, n.oso, g.p, g.m, g.s,
               NULLIF(CASE WHEN cardinality(g.cids) = v_ncell THEN ctx.scope
                    WHEN cardinality(g.cids) = 1
                    THEN (SELECT ce.countries FROM pg_temp.fc_cells ce WHERE ce.cid = g.cids[1])
                    ELSE (SELECT fc2_set(array_agg(c)) FROM pg_temp.fc_cells ce CROSS JOIN LATERAL unnest(ce.countries) c
                          WHERE ce.cid = ANY (g.cids)) END, ctx.scope),
               g.idagreement, '', n.err, (SELECT an.idad FROM pg_temp.fc_nodes an WHERE an.nid = n.assignor),
               COALESCE(n.origidad, n.idad),
               (SELECT COALESCE(an.origidad, an.idad) FROM pg_temp.fc_nodes an WHERE an.nid = n.assignor)
        FROM (SELECT sh.nid, sh.p, sh.m, sh.s, sh.parent,
                     CASE WHEN sn.kind = 'S' AND lk.lk IS NOT NULL THEN lk.idagreement ELSE sn.idagreement END
                         AS idagreement,
                     array_agg(sh.cid) AS cids
              FROM pg_temp.fc_sh sh JOIN pg_temp.fc_nodes sn ON sn.nid = sh.nid
              LEFT JOIN pg_temp.fc_links lk ON lk.lk = sh.lk
              GROUP BY sh.nid, sh.p, sh.m, sh.s, sh.parent,
                       CASE WHEN sn.kind = 'S' AND lk.lk IS NOT NULL THEN lk.idagreement ELSE sn.idagreement END) g
        JOIN pg_temp.fc_nodes n ON n.nid = g.nid;
    END LOOP;

END
$$;

-- Works whose chains are simple resolve in a few statements, straight from
-- their lines: no assignee line, no publisher that could hand on through an
-- agreement, no sharing holder, no holder twice in a chain (so no territory
-- line and nothing to merge), every line's territory either covering the
-- scope or missing it, and nothing the lines would need a message for. Their
-- rows are the lines meeting the scope, in one cell, the scope. Returns the
-- works so resolved; the others go through fc2_work.
CREATE OR REPLACE FUNCTION fc2_simple(works integer[])
RETURNS integer[] LANGUAGE plpgsql VOLATILE SET jit = off SET plan_cache_mode = force_generic_plan AS $$
DECLARE
    ctx record;
    done integer[];
BEGIN
    SELECT * INTO ctx FROM pg_temp.fc_ctx;
    IF ctx.collectacmech OR (ctx.puresacem AND ctx.profile = 'CWR') THEN
        RETURN '{}';
    END IF;
    DELETE FROM pg_temp.fc_simple;
    DELETE FROM pg_temp.fc_done;
    -- Planned with the call's own works and scope: a large call reads the
    -- copyright lines and the holders whole, a preview by key.
    EXECUTE $q$
    INSERT INTO pg_temp.fc_simple
    SELECT c.idcopyright AS lid, c.idoeu, COALESCE(btrim(c.lettrage), '') AS chain, c.idad, r.role, ro.type AS rtype,
           ad.actortype, c.iscontrolled, c.perfowned, c.mechowned, c.syncowned, c.perfcoll, c.mechcoll, c.synccoll,
           c.parent, c.idagreement,
           CASE WHEN c.tisn IS NULL OR c.tisn IN (0, 2136) THEN true
                WHEN t.tisn IS NOT NULL AND g.idcountrygroup IS NULL THEN t.countries @> $2
                WHEN t.tisn IS NULL THEN g.countries @> $2 END AS covers,
           CASE WHEN c.tisn IS NULL OR c.tisn IN (0, 2136) THEN false
                WHEN t.tisn IS NOT NULL AND g.idcountrygroup IS NULL THEN NOT t.countries && $2
                WHEN t.tisn IS NULL THEN NOT g.countries && $2 END AS misses,
           c.tisn
    FROM copyrightad c
    CROSS JOIN LATERAL (SELECT CASE WHEN upper(btrim(c.role)) IN ('XA', 'XC', 'XE') THEN substr(upper(btrim(c.role)), 2)
                                    ELSE upper(btrim(COALESCE(c.role, ''))) END AS role) r
    LEFT JOIN roles ro ON ro.role = r.role
    LEFT JOIN ad ON ad.idad = c.idad
    LEFT JOIN pg_temp.fc_terr t ON t.tisn = c.tisn
    LEFT JOIN pg_temp.fc_cg g ON g.idcountrygroup = c.tisn
    WHERE c.idoeu = ANY ($1) AND upper(btrim(COALESCE(c.role, ''))) <> 'COM'
    $q$ USING works, ctx.scope;

    INSERT INTO pg_temp.fc_done
    WITH bad AS (
        SELECT l.idoeu FROM pg_temp.fc_simple l
        WHERE COALESCE(btrim(l.rtype), '') = '' OR l.role IN ('SE', 'ADM', 'ES')
           OR NOT COALESCE(l.covers OR l.misses, false)
           OR l.perfowned < 0 OR l.mechowned < 0 OR l.syncowned < 0 OR l.actortype = 1
           OR (l.role IN ('E', 'CE') AND l.rtype <> 'A'
               AND EXISTS (SELECT 1 FROM pg_temp.fc_agrsrc a WHERE a.idactor = l.idad))
        UNION
        SELECT l.idoeu FROM pg_temp.fc_simple l GROUP BY l.idoeu, l.chain, l.idad HAVING count(*) > 1)
    SELECT DISTINCT w FROM unnest(works) w LEFT JOIN bad ON bad.idoeu = w WHERE bad.idoeu IS NULL;
    IF (SELECT count(*) FROM pg_temp.fc_done) > 1000 THEN
        ANALYZE pg_temp.fc_simple;
        ANALYZE pg_temp.fc_done;
    END IF;

    -- One pass in the chain's order: the chain's control and its first
    -- publisher (controlled first) come from window aggregates over the
    -- chain; a creator's own publisher line by its parent.
    INSERT INTO pg_temp.fc_out (idoeu, chain, nid, idad, role, rtype, kind, lvl, parent, ctrl,
                                po, mo, so, opo, omo, oso, p, m, s, countries, idagreement, codecg, err, asrc)
    SELECT n.idoeu, n.chain, n.lid, n.idad, n.role, n.rtype, n.kind, CASE WHEN n.kind = 'P' THEN 1 ELSE 0 END,
           CASE WHEN n.kind = 'C' THEN COALESCE(pp.idad, n.pub, -99) ELSE -99 END,
           CASE WHEN n.kind IN ('C', 'P') THEN n.cc ELSE false END,
           n.po, n.mo, n.so, n.po, n.mo, n.so, n.p, n.m, n.s, NULL, n.idagreement, '', false, NULL
    FROM (
        SELECT m.*,
               CASE WHEN bool_or(m.kind = 'P') OVER w
                    THEN bool_or(m.kind = 'P' AND m.ctrl AND (m.p > 0 OR m.m > 0 OR m.s > 0)) OVER w
                    ELSE bool_or(m.kind = 'C' AND m.ctrl) OVER w END AS cc,
               CASE WHEN bool_or(m.kind = 'P') OVER w THEN first_value(m.idad) OVER w END AS pub
        FROM (
            SELECT l.lid, l.idoeu, l.chain, l.idad, l.role, l.rtype, l.parent, l.idagreement, k.kind,
                   COALESCE(l.iscontrolled, false) OR l.idad = ANY (ctx.soused) AS ctrl,
                   COALESCE(l.perfowned, 0)::numeric AS po, COALESCE(l.mechowned, 0)::numeric AS mo,
                   COALESCE(l.syncowned, 0)::numeric AS so,
                   COALESCE(l.perfcoll, l.perfowned, 0)::numeric AS p, COALESCE(l.mechcoll, l.mechowned, 0)::numeric AS m,
                   COALESCE(l.synccoll, l.syncowned, 0)::numeric AS s
            FROM pg_temp.fc_simple l
            CROSS JOIN LATERAL (SELECT CASE WHEN l.rtype = 'A' THEN 'C' WHEN l.role IN ('E', 'CE') THEN 'P'
                                            ELSE 'O' END AS kind) k
            WHERE l.covers AND EXISTS (SELECT 1 FROM pg_temp.fc_done d WHERE d.idoeu = l.idoeu)
        ) m
        WINDOW w AS (PARTITION BY m.idoeu, m.chain ORDER BY m.kind <> 'P', NOT m.ctrl, m.lid
                     ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)
    ) n
    LEFT JOIN pg_temp.fc_simple pp ON n.kind = 'C' AND pp.lid = n.parent AND pp.idoeu = n.idoeu
        AND pp.chain = n.chain AND pp.covers AND pp.rtype IS DISTINCT FROM 'A' AND pp.role IN ('E', 'CE');

    -- The collected shares of the chain's one cell never pass 100.
    INSERT INTO pg_temp.catexp_debug (severity, idoeu, lettrage, step, message)
    SELECT 'W', x.idoeu, x.chain, 'SHARE', format('Parts collectées %s sur %s = %s', k.k, left(ctx.scope::text, 60),
                                                 round(k.total, 2))
    FROM (SELECT o.idoeu, o.chain, sum(o.p) AS p, sum(o.m) AS m, sum(o.s) AS s FROM pg_temp.fc_out o
          WHERE EXISTS (SELECT 1 FROM pg_temp.fc_done d WHERE d.idoeu = o.idoeu) GROUP BY o.idoeu, o.chain) x
    CROSS JOIN LATERAL (VALUES (1, 'perf', x.p), (2, 'mech', x.m), (3, 'sync', x.s)) k(i, k, total)
    WHERE k.total > 100.005
    ORDER BY x.idoeu, x.chain, k.i;
    SELECT COALESCE(array_agg(idoeu ORDER BY idoeu), '{}') INTO done FROM pg_temp.fc_done;
    RETURN done;
END
$$;

-- Works whose publishers hand on through one link each at most resolve set
-- by set, on the lines fc2_simple gathered: in each chain its original
-- publishers (co-publishers too), each with either one assignee line under
-- it (the one its parent names, or under the chain's only publisher) or one
-- agreement of it (no group, PS or creator-society restriction, one assignee
-- who hands nothing on and whom no other publisher of the chain hands on to,
-- not preferred for the USA), every other line covering the scope or missing
-- it, and nothing the lines would need a message for. A chain with one link
-- has one cell or two (the link's territory and the rest); one with several
-- links or territory lines is cut as fc2_work cuts it. Each link is computed
-- as in fc2_work. Returns the works so resolved.
CREATE OR REPLACE FUNCTION fc2_onelink(works integer[])
RETURNS integer[] LANGUAGE plpgsql VOLATILE SET jit = off SET plan_cache_mode = force_generic_plan AS $$
DECLARE
    ctx record;
    done integer[];
    v_whole integer[];
    v_shared integer[];
    v_kept integer[];
    v_lvl integer;
    v_nestloop text;
BEGIN
    SELECT * INTO ctx FROM pg_temp.fc_ctx;
    v_whole := fc2_inter(ctx.allc, ctx.scope);
    IF ctx.collectacmech OR (ctx.puresacem AND ctx.profile = 'CWR') OR ctx.replaceadm IS NOT NULL
       OR (ctx.profile = 'FLAT' AND NOT ctx.viewsub) THEN
        RETURN '{}';
    END IF;
    DELETE FROM pg_temp.fc_ol;
    DELETE FROM pg_temp.fc_olk;
    -- The lines of the works left, with their kind and territory; a work
    -- with a line of unknown or ambiguous territory, without role type, with
    -- a negative share, a sharing holder or a holder twice in a chain is left
    -- to fc2_work.
    -- The part of the scope in each territory is computed once per territory,
    -- not once per line: at World scope these sets are a few hundred long.
    INSERT INTO pg_temp.fc_ol
    WITH tt AS MATERIALIZED (
        SELECT u.tisn, CASE WHEN t.tisn IS NOT NULL AND g.idcountrygroup IS NULL THEN fc2_inter(t.countries, ctx.scope)
                            WHEN t.tisn IS NULL AND g.idcountrygroup IS NOT NULL THEN fc2_inter(g.countries, ctx.scope)
                       END AS terr
        FROM (SELECT DISTINCT l.tisn FROM pg_temp.fc_simple l WHERE l.tisn NOT IN (0, 2136)) u
        LEFT JOIN pg_temp.fc_terr t ON t.tisn = u.tisn
        LEFT JOIN pg_temp.fc_cg g ON g.idcountrygroup = u.tisn
    )
    SELECT l.lid, l.idoeu, l.chain, l.idad, l.role, l.rtype, k.kind,
           COALESCE(l.iscontrolled, false) OR l.idad = ANY (ctx.soused),
           COALESCE(l.perfowned, 0)::numeric, COALESCE(l.mechowned, 0)::numeric, COALESCE(l.syncowned, 0)::numeric,
           l.perfcoll::numeric, l.mechcoll::numeric, l.synccoll::numeric,
           CASE WHEN l.tisn IS NULL OR l.tisn IN (0, 2136) THEN v_whole ELSE tt.terr END,
           l.parent, l.idagreement
    FROM pg_temp.fc_simple l
    LEFT JOIN tt ON tt.tisn = l.tisn
    CROSS JOIN LATERAL (SELECT CASE WHEN l.rtype = 'A' THEN 'C' WHEN l.role IN ('E', 'CE') THEN 'P'
                                    WHEN l.role IN ('SE', 'ADM', 'ES') THEN 'S' ELSE 'O' END AS kind) k
    -- fc_simple holds the lines of the call's works: those it did not resolve are left.
    WHERE NOT EXISTS (SELECT 1 FROM pg_temp.fc_done d WHERE d.idoeu = l.idoeu);

    -- Territory lines, found as fc2_work finds them: a line naming as parent
    -- a line of the same holder and role; else a territory-only line with no
    -- owned share beside exactly one World line of that holder and role.
    -- They replace their main line's collected shares in their territory
    -- and leave the lines for fc_oltl.
    DELETE FROM pg_temp.fc_oltl;
    INSERT INTO pg_temp.fc_oltl (idoeu, chain, lid, mainlid, terr, pc, mc, sc)
    WITH raw AS (
        SELECT l.lid, l.idoeu, l.chain, l.idad, l.role, l.parent, l.po, l.mo, l.so, l.pc, l.mc, l.sc,
               CASE WHEN c.tisn IS NULL OR c.tisn IN (0, 2136) THEN ctx.allc
                    WHEN t.tisn IS NOT NULL THEN t.countries ELSE g.countries END AS fterr
        FROM pg_temp.fc_ol l JOIN copyrightad c ON c.idcopyright = l.lid
        LEFT JOIN pg_temp.fc_terr t ON t.tisn = c.tisn
        LEFT JOIN pg_temp.fc_cg g ON g.idcountrygroup = c.tisn
        WHERE EXISTS (SELECT 1 FROM pg_temp.fc_ol o WHERE o.idoeu = l.idoeu AND o.chain = l.chain
                      AND o.idad = l.idad AND o.role = l.role AND o.lid <> l.lid)
    ), byparent AS (
        SELECT t.lid, m.lid AS mainlid FROM raw t
        JOIN raw m ON m.lid = t.parent AND m.idoeu = t.idoeu AND m.chain = t.chain AND m.idad = t.idad
                  AND m.role = t.role AND m.lid <> t.lid
    ), fallback AS (
        SELECT t.lid, min(m.lid) AS mainlid FROM raw t
        JOIN raw m ON m.idoeu = t.idoeu AND m.chain = t.chain AND m.idad = t.idad AND m.role = t.role
                  AND m.lid <> t.lid AND m.fterr = ctx.allc
                  AND NOT EXISTS (SELECT 1 FROM byparent b WHERE b.lid = m.lid)
        WHERE t.parent IS NULL AND t.fterr <> ctx.allc AND t.po = 0 AND t.mo = 0 AND t.so = 0
          AND NOT EXISTS (SELECT 1 FROM byparent b WHERE b.lid = t.lid)
        GROUP BY t.lid HAVING count(*) = 1
    )
    SELECT r.idoeu, r.chain, r.lid, x.mainlid, r.fterr, r.pc, r.mc, r.sc
    FROM (SELECT * FROM byparent UNION ALL SELECT * FROM fallback) x JOIN raw r ON r.lid = x.lid;
    -- Only publishers' territory lines are taken here, never one naming
    -- another territory line, nor one that fc2_work would report or drop.
    WITH bad AS (
        SELECT t.idoeu FROM pg_temp.fc_oltl t JOIN pg_temp.fc_ol l ON l.lid = t.lid
        JOIN pg_temp.fc_simple f ON f.lid = t.lid
        WHERE l.kind <> 'P' OR l.terr IS NULL OR t.terr IS NULL OR COALESCE(btrim(l.rtype), '') = ''
           OR f.perfowned < 0 OR f.mechowned < 0 OR f.syncowned < 0 OR f.actortype = 1
           OR EXISTS (SELECT 1 FROM pg_temp.fc_oltl m WHERE m.lid = t.mainlid))
    DELETE FROM pg_temp.fc_ol l USING bad WHERE bad.idoeu = l.idoeu;
    DELETE FROM pg_temp.fc_ol l USING pg_temp.fc_oltl t WHERE t.lid = l.lid;

    -- A sharing holder never gets a row: each of its shares goes to the
    -- work's controlled lines of the kind it names (1 creators, 2 original
    -- publishers, 3 every kind), whatever their chain or territory, pro rata
    -- of those lines' own share of that right, in equal parts where they all
    -- own 0 of it; its collected share goes with the same weights. The
    -- expressions are fc2_work's, so that the numerics come out the same.
    -- A work with one sharing line is taken here; with several, the work
    -- goes to fc2_work. The shares as on the lines are put back on the rows
    -- at the end.
    WITH sl AS MATERIALIZED (
        SELECT l.lid, l.idoeu, l.po, l.mo, l.so, l.pc, l.mc, l.sc, COALESCE(ad.specialsplit, 0) AS split,
               count(*) OVER (PARTITION BY l.idoeu) AS n
        FROM pg_temp.fc_ol l JOIN pg_temp.fc_simple f ON f.lid = l.lid
        LEFT JOIN ad ON ad.idad = l.idad
        WHERE f.actortype = 1
    ), q AS (
        SELECT b.lid, r.lid AS rlid, r.po AS rpo, r.mo AS rmo, r.so AS rso, r.pc AS rpc, r.mc AS rmc, r.sc AS rsc,
               CASE WHEN sum(b.po) OVER w > 0 THEN b.po / sum(b.po) OVER w ELSE 1.0 / count(*) OVER w END AS wp,
               CASE WHEN sum(b.mo) OVER w > 0 THEN b.mo / sum(b.mo) OVER w ELSE 1.0 / count(*) OVER w END AS wm,
               CASE WHEN sum(b.so) OVER w > 0 THEN b.so / sum(b.so) OVER w ELSE 1.0 / count(*) OVER w END AS ws
        FROM sl r JOIN pg_temp.fc_ol b ON b.idoeu = r.idoeu AND b.lid <> r.lid AND b.ctrl
            AND CASE r.split WHEN 1 THEN b.kind = 'C' WHEN 2 THEN b.kind = 'P' ELSE true END
        WHERE r.n = 1 AND r.split IN (1, 2, 3)
        WINDOW w AS (PARTITION BY r.lid)
    ), shared AS (
        UPDATE pg_temp.fc_ol b SET
            po = b.po + q.rpo * q.wp, mo = b.mo + q.rmo * q.wm, so = b.so + q.rso * q.ws,
            pc = CASE WHEN b.pc IS NULL AND (q.rpc IS NULL OR b.kind = 'S') THEN NULL
                      ELSE COALESCE(b.pc, b.po) + COALESCE(q.rpc, q.rpo) * q.wp END,
            mc = CASE WHEN b.mc IS NULL AND (q.rmc IS NULL OR b.kind = 'S') THEN NULL
                      ELSE COALESCE(b.mc, b.mo) + COALESCE(q.rmc, q.rmo) * q.wm END,
            sc = CASE WHEN b.sc IS NULL AND (q.rsc IS NULL OR b.kind = 'S') THEN NULL
                      ELSE COALESCE(b.sc, b.so) + COALESCE(q.rsc, q.rso) * q.ws END
        FROM q WHERE b.lid = q.lid
        RETURNING q.rlid, b.idoeu
    ), gone AS (
        DELETE FROM pg_temp.fc_ol l USING (SELECT DISTINCT s.rlid FROM shared s) s WHERE l.lid = s.rlid
        RETURNING l.idoeu
    )
    SELECT COALESCE(array_agg(DISTINCT g.idoeu), '{}') INTO v_shared FROM gone g;
    -- A work's one sharing line with nobody to share with (or another kind
    -- of sharing) stays as it is, with a warning once the work is done.
    SELECT COALESCE(array_agg(x.lid), '{}') INTO v_kept
    FROM (SELECT l.lid, count(*) OVER (PARTITION BY l.idoeu) AS n
          FROM pg_temp.fc_ol l JOIN pg_temp.fc_simple f ON f.lid = l.lid WHERE f.actortype = 1) x
    WHERE x.n = 1;

    -- Works that do not fit. The assignors of agreements and those of a
    -- single agreement that the path can take are read once, not per line.
    WITH src AS MATERIALIZED (
        SELECT a.idactor, count(*) AS n FROM pg_temp.fc_agrsrc a GROUP BY a.idactor
    ), leaf AS MATERIALIZED (
        -- The one agreement of an assignor, of the kind the path takes, to
        -- an assignee who hands nothing on.
        SELECT a.idactor, c.y FROM pg_temp.fc_agrsrc a JOIN pg_temp.fc_agr c ON c.idagreement = a.idagreement
        WHERE a.idactor IN (SELECT src.idactor FROM src WHERE src.n = 1)
          AND NOT c.hasgroups AND NOT c.ps AND c.ny = 1 AND NOT c.prefusa AND c.y <> a.idactor
          AND NOT EXISTS (SELECT 1 FROM agreementcreatorcmos cm WHERE cm.idagreement = c.idagreement)
          AND NOT EXISTS (SELECT 1 FROM pg_temp.fc_agrsrc a3 WHERE a3.idactor = c.y)
    ), single AS MATERIALIZED (
        -- The same, but the assignee may also hand on in turn through such
        -- an agreement (to y2), to someone other than the assignor.
        SELECT a.idactor, c.y, lf.y AS y2
        FROM pg_temp.fc_agrsrc a JOIN pg_temp.fc_agr c ON c.idagreement = a.idagreement
        LEFT JOIN leaf lf ON lf.idactor = c.y
        WHERE a.idactor IN (SELECT src.idactor FROM src WHERE src.n = 1)
          AND NOT c.hasgroups AND NOT c.ps AND c.ny = 1 AND NOT c.prefusa AND c.y <> a.idactor
          AND NOT EXISTS (SELECT 1 FROM agreementcreatorcmos cm WHERE cm.idagreement = c.idagreement)
          AND (NOT EXISTS (SELECT 1 FROM pg_temp.fc_agrsrc a3 WHERE a3.idactor = c.y)
               OR (lf.idactor IS NOT NULL AND lf.y <> a.idactor))
    ), bad AS (
        SELECT l.idoeu FROM pg_temp.fc_ol l JOIN pg_temp.fc_simple f ON f.lid = l.lid
        WHERE COALESCE(btrim(l.rtype), '') = '' OR f.perfowned < 0 OR f.mechowned < 0 OR f.syncowned < 0
           OR (f.actortype = 1 AND NOT l.lid = ANY (v_kept)) OR l.terr IS NULL
           OR (l.kind <> 'S' AND NOT COALESCE(f.covers OR f.misses, false))
        UNION
        SELECT l.idoeu FROM pg_temp.fc_ol l GROUP BY l.idoeu, l.chain, l.idad HAVING count(*) > 1
        UNION
        -- Per chain, among the lines meeting the scope: an assignee line takes
        -- from the publisher its parent names, or from the chain's only one,
        -- and no publisher has two of them.
        SELECT s.idoeu FROM pg_temp.fc_ol s
        WHERE s.kind = 'S' AND s.terr <> '{}'
          AND NOT EXISTS (SELECT 1 FROM pg_temp.fc_ol p WHERE p.idoeu = s.idoeu AND p.chain = s.chain
                          AND p.kind = 'P' AND p.terr <> '{}' AND (p.lid = s.parent OR s.parent IS NULL))
        UNION
        SELECT n.idoeu FROM pg_temp.fc_ol n WHERE n.terr <> '{}'
        GROUP BY n.idoeu, n.chain
        HAVING count(*) FILTER (WHERE n.kind = 'S' AND n.parent IS NULL) > 0
           AND count(*) FILTER (WHERE n.kind = 'P') <> 1
        UNION
        SELECT s.idoeu FROM pg_temp.fc_ol s JOIN pg_temp.fc_ol p
            ON p.idoeu = s.idoeu AND p.chain = s.chain AND p.kind = 'P' AND p.terr <> '{}'
               AND (p.lid = s.parent OR s.parent IS NULL)
        WHERE s.kind = 'S' AND s.terr <> '{}'
        -- A publisher has two assignee lines at most, and then no agreement.
        GROUP BY s.idoeu, s.chain, p.lid, p.idad
        HAVING count(*) > 2 OR (count(*) = 2 AND p.idad IN (SELECT src.idactor FROM src))
        UNION
        SELECT s.idoeu FROM pg_temp.fc_ol s JOIN pg_temp.fc_ol p
            ON p.idoeu = s.idoeu AND p.chain = s.chain AND p.kind = 'P' AND p.terr <> '{}'
               AND (p.lid = s.parent OR s.parent IS NULL)
        -- A publisher with an assignee line may also hand on through one
        -- agreement to someone who hands nothing on and holds no line of the
        -- work: the line wins where it reaches, the agreement elsewhere.
        WHERE s.kind = 'S' AND s.terr <> '{}'
          AND (s.idad = p.idad
               OR (p.idad IN (SELECT src.idactor FROM src)
                   AND NOT EXISTS (SELECT 1 FROM single sg WHERE sg.idactor = p.idad
                                   AND NOT EXISTS (SELECT 1 FROM pg_temp.fc_ol o WHERE o.idoeu = p.idoeu
                                                   AND (o.idad = sg.y OR o.idad = sg.y2))))
               OR EXISTS (SELECT 1 FROM agreements g WHERE g.idagreement = s.idagreement
                          AND COALESCE(g.preferredforusa, false)))
        UNION
        -- An assignee line's holder may hand on in turn, through one agreement
        -- as a publisher's (a second link, below it).
        SELECT s.idoeu FROM pg_temp.fc_ol s
        WHERE s.kind = 'S' AND s.terr <> '{}' AND s.idad IN (SELECT src.idactor FROM src)
          AND NOT EXISTS (
              SELECT 1 FROM single sg WHERE sg.idactor = s.idad
                AND NOT EXISTS (SELECT 1 FROM pg_temp.fc_ol o WHERE o.idoeu = s.idoeu
                                AND (o.idad = sg.y OR o.idad = sg.y2)))
        UNION
        -- A publisher without an assignee line may hand on through one
        -- agreement, to an assignee no other publisher of the chain hands on to.
        SELECT p.idoeu FROM pg_temp.fc_ol p
        WHERE p.kind = 'P' AND p.terr <> '{}'
          AND NOT EXISTS (SELECT 1 FROM pg_temp.fc_ol s WHERE s.idoeu = p.idoeu AND s.chain = p.chain
                          AND s.kind = 'S' AND s.terr <> '{}' AND (s.parent = p.lid OR s.parent IS NULL))
          AND p.idad IN (SELECT src.idactor FROM src)
          AND NOT EXISTS (
              SELECT 1 FROM single sg WHERE sg.idactor = p.idad
                AND NOT EXISTS (SELECT 1 FROM pg_temp.fc_ol o WHERE o.idoeu = p.idoeu
                                AND (o.idad = sg.y OR o.idad = sg.y2)))
        UNION
        -- (Joined through the agreements' tables rather than single, whose
        -- estimate of one row made this a scan of the lines per assignor.)
        -- No assignee is reached twice in a chain, by a first link or by the
        -- second one of a publisher's assignee.
        SELECT x.idoeu FROM (
            SELECT p.idoeu, p.chain, c.y FROM pg_temp.fc_ol p JOIN pg_temp.fc_agrsrc a ON a.idactor = p.idad
            JOIN pg_temp.fc_agr c ON c.idagreement = a.idagreement
            WHERE p.kind IN ('P', 'S') AND p.terr <> '{}'
            UNION ALL
            SELECT p.idoeu, p.chain, c2.y FROM pg_temp.fc_ol p JOIN pg_temp.fc_agrsrc a ON a.idactor = p.idad
            JOIN pg_temp.fc_agr c ON c.idagreement = a.idagreement
            JOIN pg_temp.fc_agrsrc a2 ON a2.idactor = c.y JOIN pg_temp.fc_agr c2 ON c2.idagreement = a2.idagreement
            WHERE p.kind IN ('P', 'S') AND p.terr <> '{}') x
        GROUP BY x.idoeu, x.chain, x.y HAVING count(*) > 1)
    DELETE FROM pg_temp.fc_ol l USING bad WHERE bad.idoeu = l.idoeu;
    DELETE FROM pg_temp.fc_ol WHERE terr = '{}';
    DELETE FROM pg_temp.fc_oltl t
    WHERE NOT EXISTS (SELECT 1 FROM pg_temp.fc_ol l WHERE l.idoeu = t.idoeu AND l.chain = t.chain);
    IF cardinality(works) > 1000 THEN
        ANALYZE pg_temp.fc_ol;
        ANALYZE pg_temp.fc_oltl;
    END IF;

    -- The links: assignee lines under their publisher, on the terms of the
    -- agreement they name (else a full transfer: no agreement of the pair
    -- was let through), and the publishers' agreements.
    INSERT INTO pg_temp.fc_olk
    SELECT s.idoeu, s.chain, p.lid, s.lid, s.idad, s.terr,
           COALESCE(g.ratioperf, 100)::numeric, COALESCE(g.ratiomech, 100)::numeric,
           COALESCE(g.ratiosync, 100)::numeric, COALESCE(g.cancollectcamechshare, true), g.idagreement,
           s.ctrl, ARRAY[s.pc, s.mc, s.sc]
    FROM pg_temp.fc_ol s JOIN pg_temp.fc_ol p ON p.idoeu = s.idoeu AND p.chain = s.chain AND p.kind = 'P'
        AND (p.lid = s.parent OR s.parent IS NULL)
    LEFT JOIN agreements g ON g.idagreement = s.idagreement
    WHERE s.kind = 'S'
    UNION ALL
    -- A derived assignee has no line: it is numbered below zero, in the
    -- order of its assignors' lines, as fc2_work numbers it. Its assignor
    -- is a publisher or an assignee line's holder.
    SELECT p.idoeu, p.chain, p.lid, -(row_number() OVER (PARTITION BY p.idoeu, p.chain ORDER BY p.lid))::integer,
           c.y, c.gc, c.rp, c.rm, c.rs, c.mu, c.idagreement,
           COALESCE((SELECT ad.controlled FROM ad WHERE ad.idad = c.y), false) OR c.y = ANY (ctx.soused),
           ARRAY[NULL, NULL, NULL]::numeric[]
    FROM pg_temp.fc_ol p JOIN pg_temp.fc_agrsrc a ON a.idactor = p.idad
    JOIN pg_temp.fc_agr c ON c.idagreement = a.idagreement
    WHERE p.kind IN ('P', 'S');
    -- A derived assignee handing on in turn: its assignee is numbered after
    -- the chain's first derived ones, taken from the lowest number up, as
    -- fc2_work takes its second round.
    INSERT INTO pg_temp.fc_olk
    SELECT k.idoeu, k.chain, k.dst,
           -(n.n1 + row_number() OVER (PARTITION BY k.idoeu, k.chain ORDER BY k.dst))::integer,
           c.y, c.gc, c.rp, c.rm, c.rs, c.mu, c.idagreement,
           COALESCE((SELECT ad.controlled FROM ad WHERE ad.idad = c.y), false) OR c.y = ANY (ctx.soused),
           ARRAY[NULL, NULL, NULL]::numeric[]
    FROM pg_temp.fc_olk k
    JOIN (SELECT k1.idoeu, k1.chain, count(*) FILTER (WHERE k1.dst < 0) AS n1
          FROM pg_temp.fc_olk k1 GROUP BY k1.idoeu, k1.chain) n ON n.idoeu = k.idoeu AND n.chain = k.chain
    JOIN pg_temp.fc_agrsrc a ON a.idactor = k.dstidad
    JOIN pg_temp.fc_agr c ON c.idagreement = a.idagreement
    WHERE k.dst < 0;

    -- Shares per cell: 1 the link's territory (or the whole scope), 2 the rest.
    -- A chain with territory lines is cut as fc2_work cuts it: by the
    -- signature of each country of the scope over the territories of its
    -- link and territory lines, the countries in none of them making one
    -- cell. lnk tells whether the link applies in the cell.
    DELETE FROM pg_temp.fc_olsh;
    -- The planner takes the step's CTEs for a few rows each (their join on
    -- work and chain is estimated as if the two were independent) and then
    -- joins them by nested loops, every line with every link: at 100,000
    -- works that statement took over a minute. Hash and merge joins only,
    -- for it alone.
    v_nestloop := current_setting('enable_nestloop');
    PERFORM set_config('enable_nestloop', 'off', true);
    WITH tch AS (
        SELECT t.idoeu, t.chain FROM pg_temp.fc_oltl t
        UNION
        SELECT k.idoeu, k.chain FROM pg_temp.fc_olk k GROUP BY k.idoeu, k.chain HAVING count(*) > 1
    ), krest AS MATERIALIZED (
        -- What the scope keeps outside each link's territory, once per
        -- territory: agreements share a few territories, and a set
        -- difference over a few hundred countries is not cheap.
        SELECT d.terr, fc2_minus(ctx.scope, d.terr) AS rest
        FROM (SELECT DISTINCT k.terr FROM pg_temp.fc_olk k WHERE k.terr <> ctx.scope) d
    ), ch AS (
        SELECT DISTINCT l.idoeu, l.chain FROM pg_temp.fc_ol l
        WHERE NOT EXISTS (SELECT 1 FROM tch WHERE tch.idoeu = l.idoeu AND tch.chain = l.chain)
    ), tb AS (
        SELECT t.idoeu, t.chain, t.terr FROM pg_temp.fc_oltl t
        UNION
        SELECT k.idoeu, k.chain, k.terr FROM pg_temp.fc_olk k JOIN tch ON tch.idoeu = k.idoeu AND tch.chain = k.chain
    ), tt AS MATERIALIZED (
        -- The territories that cut the scope, numbered once each; a chain's
        -- key lists those it has. Chains with the same key are cut alike,
        -- so the scope is cut once per key, not once per chain: at World
        -- scope each cut goes through some hundred countries.
        SELECT u.terr, row_number() OVER (ORDER BY u.terr) AS tid
        FROM (SELECT DISTINCT tb.terr FROM tb WHERE fc2_cuts(tb.terr, ctx.scope)) u
    ), tkey AS MATERIALIZED (
        SELECT tch.idoeu, tch.chain, COALESCE(k.key, '{}') AS key
        FROM tch LEFT JOIN (SELECT tb.idoeu, tb.chain, array_agg(tt.tid ORDER BY tt.tid) AS key
                            FROM tb JOIN tt ON tt.terr = tb.terr GROUP BY tb.idoeu, tb.chain) k
            ON k.idoeu = tch.idoeu AND k.chain = tch.chain
    ), tkeys AS MATERIALIZED (
        SELECT DISTINCT tkey.key FROM tkey
    ), tsig AS (
        -- The scope's countries in some territory of the key, by the set of
        -- those they lie in: one cell per set, the other countries one more.
        SELECT d.key, bt.c, array_agg(tt.tid ORDER BY tt.tid) AS sg
        FROM tkeys d CROSS JOIN LATERAL unnest(d.key) x(tid) JOIN tt ON tt.tid = x.tid
        CROSS JOIN LATERAL unnest(tt.terr) bt(c)
        WHERE bt.c = ANY (ctx.scope)
        GROUP BY d.key, bt.c
    ), tcut AS (
        SELECT tsig.key, array_agg(tsig.c ORDER BY tsig.c) AS countries
        FROM tsig GROUP BY tsig.key, tsig.sg
        UNION ALL
        SELECT d.key, fc2_minus(ctx.scope, u.cs)
        FROM tkeys d LEFT JOIN (SELECT tsig.key, array_agg(tsig.c ORDER BY tsig.c) AS cs FROM tsig
                                GROUP BY tsig.key) u ON u.key = d.key
    ), tkcells AS MATERIALIZED (
        SELECT t.key, row_number() OVER (PARTITION BY t.key ORDER BY t.countries[1]) AS cell, t.countries
        FROM tcut t WHERE t.countries <> '{}'
    ), tcells AS (
        -- A chain's cells name their key's, and one country of each.
        SELECT k.idoeu, k.chain, c.cell, c.key, c.countries[1] AS c1
        FROM tkey k JOIN tkcells c ON c.key = k.key
    ), cells AS (
        -- A cell of the whole scope has NULL countries here: at World scope
        -- most cells are, and each would carry some hundred countries. A cell
        -- cut by key has its countries in tkcells, once per key. c1 is one
        -- country of the cell.
        SELECT ch.idoeu, ch.chain, 1 AS cell, NULLIF(k.terr, ctx.scope) AS countries,
               COALESCE(k.terr[1], ctx.scope[1]) AS c1, NULL::integer[] AS key
        FROM ch LEFT JOIN pg_temp.fc_olk k ON k.idoeu = ch.idoeu AND k.chain = ch.chain
        UNION ALL
        SELECT k.idoeu, k.chain, 2, r.rest, r.rest[1], NULL
        FROM pg_temp.fc_olk k JOIN ch ON ch.idoeu = k.idoeu AND ch.chain = k.chain
        JOIN krest r ON r.terr = k.terr
        UNION ALL
        SELECT c.idoeu, c.chain, c.cell, NULL, c.c1, c.key FROM tcells c
    ), tlc AS (
        -- In each such cell, the narrowest territory line of a main line reaching it.
        SELECT DISTINCT ON (c.idoeu, c.chain, c.cell, t.mainlid) c.idoeu, c.chain, c.cell, t.mainlid,
               t.pc, t.mc, t.sc
        FROM tcells c JOIN pg_temp.fc_oltl t ON t.idoeu = c.idoeu AND t.chain = c.chain AND c.c1 = ANY (t.terr)
        ORDER BY c.idoeu, c.chain, c.cell, t.mainlid, cardinality(t.terr), t.lid
    ), fpub AS (
        -- A creator hangs under the publisher its parent line names, else the
        -- chain's first controlled publisher, else its first.
        SELECT DISTINCT ON (l.idoeu, l.chain) l.idoeu, l.chain, l.lid FROM pg_temp.fc_ol l WHERE l.kind = 'P'
        ORDER BY l.idoeu, l.chain, NOT l.ctrl, l.lid
    ), base AS (
        -- Collected as on the line, owned when not given.
        -- A cell's countries (at World scope some hundred) stay with the
        -- cell, one country telling on which side of a link's territory it
        -- lies: these rows are sorted and kept whole, and went to disk.
        SELECT c.idoeu, c.chain, c.cell, c.c1, l.lid, l.idad, l.role, l.rtype, l.kind, l.ctrl,
               l.po, l.mo, l.so, l.idagreement,
               COALESCE(tl.pc, l.pc, l.po) AS bp, COALESCE(tl.mc, l.mc, l.mo) AS bm, COALESCE(tl.sc, l.sc, l.so) AS bs,
               CASE WHEN l.kind = 'C' THEN COALESCE(pp.lid, fpub.lid, -99) ELSE -99 END AS parent,
               -- The creators' mechanical shares of the cell, on their
               -- publisher's row: a publisher and its creators share a window.
               sum(CASE WHEN l.kind = 'C' THEN COALESCE(l.mc, l.mo) END)
                   OVER (PARTITION BY c.idoeu, c.chain, c.cell,
                         CASE WHEN l.kind = 'C' THEN COALESCE(pp.lid, fpub.lid, -99) ELSE l.lid END) AS cbm
        FROM cells c JOIN pg_temp.fc_ol l ON l.idoeu = c.idoeu AND l.chain = c.chain AND l.kind <> 'S'
        LEFT JOIN pg_temp.fc_ol pp ON l.kind = 'C' AND pp.lid = l.parent AND pp.idoeu = l.idoeu
            AND pp.chain = l.chain AND pp.kind = 'P'
        LEFT JOIN fpub ON l.kind = 'C' AND fpub.idoeu = c.idoeu AND fpub.chain = c.chain
        LEFT JOIN tlc tl ON tl.idoeu = c.idoeu AND tl.chain = c.chain AND tl.cell = c.cell AND tl.mainlid = l.lid
    ), av AS (
        -- What a publisher hands on in the cells its link reaches: its
        -- collected shares, with its creators' mechanical ones when the
        -- agreement says so.
        SELECT b.idoeu, b.chain, b.cell, b.c1, k.src, k.dst, k.dstidad, k.rp, k.rm, k.rs, k.mu,
               k.idagreement, k.dctrl, k.lc, b.bp AS ap,
               b.bm + CASE WHEN k.mu THEN COALESCE(b.cbm, 0) ELSE 0 END AS am,
               b.bs AS as_,
               -- Of a publisher's links reaching the cell, the one the per-work
               -- path applies first: an assignee line before an agreement, and
               -- between two lines the later start of the agreement each
               -- names, the lower agreement, the line. A second line takes
               -- from what the first left, below.
               row_number() OVER (PARTITION BY b.idoeu, b.chain, b.cell, k.src
                                  ORDER BY k.dst < 0, g.datemin DESC NULLS LAST, k.idagreement, k.dst) AS rk
        FROM base b JOIN pg_temp.fc_olk k ON k.idoeu = b.idoeu AND k.chain = b.chain AND k.src = b.lid
        LEFT JOIN agreements g ON k.dst > 0 AND g.idagreement = k.idagreement
        WHERE k.terr = ctx.scope OR b.c1 = ANY (k.terr)
    ), gv AS (
        SELECT a.*, COALESCE(a.lc[1], a.ap * a.rp / 100) AS gp0, COALESCE(a.lc[2], a.am * a.rm / 100) AS gm0,
               COALESCE(a.lc[3], a.as_ * a.rs / 100) AS gs0
        FROM av a WHERE a.rk = 1
    ), gives AS (
        SELECT g.*, least(g.gp0, g.ap) AS gp, least(g.gm0, g.am) AS gm, least(g.gs0, g.as_) AS gs,
               g.gp0 > g.ap OR g.gm0 > g.am OR g.gs0 > g.as_ AS capped
        FROM gv g
    )
    INSERT INTO pg_temp.fc_olsh
    SELECT b.idoeu, b.chain, b.cell, COALESCE(cx.countries, kx.countries, ctx.scope), b.lid, b.lid, b.idad, b.role, b.rtype, b.kind, b.ctrl,
           b.po, b.mo, b.so,
           CASE WHEN g.src IS NOT NULL AND b.kind = 'P' THEN g.ap - g.gp ELSE b.bp END,
           CASE WHEN g.src IS NOT NULL AND b.kind = 'P' THEN g.am - g.gm
                WHEN g.src IS NOT NULL AND b.kind = 'C' AND g.mu THEN 0 ELSE b.bm END,
           CASE WHEN g.src IS NOT NULL AND b.kind = 'P' THEN g.as_ - g.gs ELSE b.bs END,
           CASE WHEN g.src IS NOT NULL AND b.kind = 'P' THEN g.dst ELSE b.parent END,
           b.idagreement, false, NULL, NULL, CASE WHEN b.kind = 'P' THEN 1 ELSE 0 END
    FROM base b JOIN cells cx ON cx.idoeu = b.idoeu AND cx.chain = b.chain AND cx.cell = b.cell
    LEFT JOIN tkcells kx ON kx.key = cx.key AND kx.cell = cx.cell
    LEFT JOIN gives g ON g.idoeu = b.idoeu AND g.chain = b.chain AND g.cell = b.cell
        AND (g.src = b.lid OR (b.kind = 'C' AND g.src = b.parent))
    UNION ALL
    SELECT g.idoeu, g.chain, g.cell, COALESCE(cy.countries, ky.countries, ctx.scope), g.dst, NULLIF(greatest(g.dst, 0), 0), g.dstidad,
           COALESCE(s.role, 'SE'), COALESCE(s.rtype, COALESCE((SELECT type FROM roles WHERE role = 'SE'), 'E')), 'S',
           g.dctrl, COALESCE(s.po, 0), COALESCE(s.mo, 0), COALESCE(s.so, 0),
           g.gp, g.gm, g.gs, -99, g.idagreement, g.capped, p.idad, g.src, 2
    FROM gives g JOIN cells cy ON cy.idoeu = g.idoeu AND cy.chain = g.chain AND cy.cell = g.cell
    LEFT JOIN tkcells ky ON ky.key = cy.key AND ky.cell = cy.cell
    LEFT JOIN pg_temp.fc_ol s ON s.lid = g.dst JOIN pg_temp.fc_ol p ON p.lid = g.src;
    PERFORM set_config('enable_nestloop', v_nestloop, true);
    IF cardinality(works) > 1000 THEN
        ANALYZE pg_temp.fc_olsh;
    END IF;
    -- Links further down, level by level, on the rows just written (a join
    -- of the step's CTEs, estimated at a row each, compared every assignee
    -- with every other): an assignee hands on, in the cells its agreement
    -- reaches, part of what it was given (no writers' share: that goes with
    -- a publisher's link only), and keeps the rest. A capped share is
    -- reported once its level is written and before the next level takes
    -- from it: what the giver had is then what it kept and what it gave.
    v_lvl := 2;
    LOOP
        INSERT INTO pg_temp.catexp_debug (severity, idoeu, lettrage, step, message)
        SELECT 'W', h.idoeu, h.chain, 'SHARE',
               format('Part collectée de %s plafonnée à %s/%s/%s',
                      COALESCE((SELECT ad.nom FROM ad WHERE ad.idad = h.idad), h.idad::text),
                      round(p.p + h.p, 2), round(p.m + h.m, 2), round(p.s + h.s, 2))
        FROM pg_temp.fc_olsh h JOIN pg_temp.fc_olsh p ON p.idoeu = h.idoeu AND p.chain = h.chain
            AND p.cell = h.cell AND p.nid = h.srclid
        WHERE h.capped AND h.lvl = v_lvl;
        IF v_lvl = 2 THEN
            -- A publisher's second assignee line, in the cells both its lines
            -- reach: it takes, on its own terms, from what the first left the
            -- publisher, with its writers' mechanical share if still there.
            WITH xr AS MATERIALIZED (
                SELECT k.idoeu, k.chain, k.src,
                       (array_agg(k.dst ORDER BY g.datemin DESC NULLS LAST, k.idagreement, k.dst))[1] AS d1,
                       (array_agg(k.dst ORDER BY g.datemin DESC NULLS LAST, k.idagreement, k.dst))[2] AS d2
                FROM pg_temp.fc_olk k LEFT JOIN agreements g ON g.idagreement = k.idagreement
                WHERE k.dst > 0 GROUP BY k.idoeu, k.chain, k.src HAVING count(*) = 2
            ), k2 AS MATERIALIZED (
                SELECT h.idoeu, h.chain, h.cell, h.countries, k.src, k.dst, k.dstidad, k.rp, k.rm, k.rs, k.mu,
                       k.idagreement, k.dctrl, k.lc, h.p AS ap,
                       h.m + CASE WHEN k.mu THEN COALESCE((SELECT sum(c.m) FROM pg_temp.fc_olsh c
                                                            WHERE c.idoeu = h.idoeu AND c.chain = h.chain
                                                              AND c.cell = h.cell AND c.kind = 'C'
                                                              AND c.parent = h.nid), 0) ELSE 0 END AS am,
                       h.s AS as_
                FROM xr x JOIN pg_temp.fc_olk k1 ON k1.idoeu = x.idoeu AND k1.chain = x.chain AND k1.dst = x.d1
                JOIN pg_temp.fc_olk k ON k.idoeu = x.idoeu AND k.chain = x.chain AND k.dst = x.d2
                JOIN pg_temp.fc_olsh h ON h.idoeu = x.idoeu AND h.chain = x.chain AND h.nid = x.src AND h.kind = 'P'
                WHERE (k.terr = ctx.scope OR h.countries[1] = ANY (k.terr))
                  AND (k1.terr = ctx.scope OR h.countries[1] = ANY (k1.terr))
            ), g2 AS MATERIALIZED (
                SELECT k.*, least(COALESCE(k.lc[1], k.ap * k.rp / 100), k.ap) AS gp,
                       least(COALESCE(k.lc[2], k.am * k.rm / 100), k.am) AS gm,
                       least(COALESCE(k.lc[3], k.as_ * k.rs / 100), k.as_) AS gs,
                       COALESCE(k.lc[1], k.ap * k.rp / 100) > k.ap OR COALESCE(k.lc[2], k.am * k.rm / 100) > k.am
                           OR COALESCE(k.lc[3], k.as_ * k.rs / 100) > k.as_ AS capped
                FROM k2 k
            ), ins AS (
                INSERT INTO pg_temp.fc_olsh
                SELECT g.idoeu, g.chain, g.cell, g.countries, g.dst, g.dst, g.dstidad, s.role, s.rtype, 'S', g.dctrl,
                       COALESCE(s.po, 0), COALESCE(s.mo, 0), COALESCE(s.so, 0), g.gp, g.gm, g.gs, -99,
                       g.idagreement, g.capped, p.idad, g.src, 2
                FROM g2 g JOIN pg_temp.fc_ol s ON s.lid = g.dst JOIN pg_temp.fc_ol p ON p.lid = g.src
                RETURNING 1
            ), msg AS (
                INSERT INTO pg_temp.catexp_debug (severity, idoeu, lettrage, step, message)
                SELECT 'W', g.idoeu, g.chain, 'SHARE',
                       format('Part collectée de %s plafonnée à %s/%s/%s',
                              COALESCE((SELECT ad.nom FROM ad WHERE ad.idad = g.dstidad), g.dstidad::text),
                              round(g.ap, 2), round(g.am, 2), round(g.as_, 2))
                FROM g2 g WHERE g.capped
                RETURNING 1
            ), writers AS (
                UPDATE pg_temp.fc_olsh c SET m = 0 FROM g2 g
                WHERE g.mu AND c.idoeu = g.idoeu AND c.chain = g.chain AND c.cell = g.cell AND c.kind = 'C'
                  AND c.parent = g.src
                RETURNING 1
            )
            UPDATE pg_temp.fc_olsh h SET p = g.ap - g.gp, m = g.am - g.gm, s = g.as_ - g.gs, parent = g.dst
            FROM g2 g WHERE h.idoeu = g.idoeu AND h.chain = g.chain AND h.cell = g.cell AND h.nid = g.src
              AND h.kind = 'P';
        END IF;
        EXIT WHEN v_lvl = 4;
        INSERT INTO pg_temp.fc_olsh
        SELECT h.idoeu, h.chain, h.cell, h.countries, k.dst, NULL, k.dstidad,
               'SE', COALESCE((SELECT type FROM roles WHERE role = 'SE'), 'E'), 'S',
               k.dctrl, 0, 0, 0, least(h.p * k.rp / 100, h.p), least(h.m * k.rm / 100, h.m),
               least(h.s * k.rs / 100, h.s), -99, k.idagreement,
               h.p * k.rp / 100 > h.p OR h.m * k.rm / 100 > h.m OR h.s * k.rs / 100 > h.s, h.idad, h.nid,
               v_lvl + 1
        FROM pg_temp.fc_olsh h JOIN pg_temp.fc_olk k ON k.idoeu = h.idoeu AND k.chain = h.chain AND k.src = h.nid
        WHERE h.lvl = v_lvl AND (k.terr = ctx.scope OR h.countries[1] = ANY (k.terr));
        EXIT WHEN NOT FOUND;
        UPDATE pg_temp.fc_olsh h SET p = h.p - y.p, m = h.m - y.m, s = h.s - y.s, parent = y.nid
        FROM pg_temp.fc_olsh y
        WHERE y.lvl = v_lvl + 1 AND y.idoeu = h.idoeu AND y.chain = h.chain AND y.cell = h.cell
          AND y.srclid = h.nid AND h.lvl = v_lvl;
        v_lvl := v_lvl + 1;
    END LOOP;

    -- Collected shares above 100 in a cell: summed by cell, the few cells
    -- over it then take their countries (grouped with them, the rows went to
    -- disk at World scope).
    INSERT INTO pg_temp.catexp_debug (severity, idoeu, lettrage, step, message)
    SELECT 'W', y.idoeu, y.chain, 'SHARE', format('Parts collectées %s sur %s = %s', y.k,
                                                 left(c.countries::text, 60), round(y.total, 2))
    FROM (SELECT x.idoeu, x.chain, x.cell, k.k, k.total
          FROM (SELECT h.idoeu, h.chain, h.cell, sum(h.p) AS p, sum(h.m) AS m, sum(h.s) AS s
                FROM pg_temp.fc_olsh h GROUP BY h.idoeu, h.chain, h.cell) x
          CROSS JOIN LATERAL (VALUES (1, 'perf', x.p), (2, 'mech', x.m), (3, 'sync', x.s)) k(i, k, total)
          WHERE k.total > 100.005) y
    CROSS JOIN LATERAL (SELECT h.countries FROM pg_temp.fc_olsh h
                        WHERE h.idoeu = y.idoeu AND h.chain = y.chain AND h.cell = y.cell LIMIT 1) c;

    -- Rows: a holder's cells grouped by collected shares, parent and agreement.
    INSERT INTO pg_temp.fc_out (idoeu, chain, nid, idad, role, rtype, kind, lvl, parent, ctrl,
                                po, mo, so, opo, omo, oso, p, m, s, countries, idagreement, codecg, err, asrc,
                                oidad, oasrc)
    WITH cc AS (
        SELECT h.idoeu, h.chain,
               CASE WHEN bool_or(h.kind IN ('P', 'S'))
                    THEN bool_or(h.kind IN ('P', 'S') AND h.ctrl AND (h.p > 0 OR h.m > 0 OR h.s > 0))
                    ELSE bool_or(h.kind = 'C' AND h.ctrl) END AS cc
        FROM pg_temp.fc_olsh h GROUP BY h.idoeu, h.chain
    ), grp AS (
        SELECT h.idoeu, h.chain, h.nid, h.p, h.m, h.s, h.parent, h.idagreement,
               min(h.idad) AS idad, min(h.role) AS role, min(h.rtype) AS rtype, min(h.kind) AS kind,
               bool_or(h.ctrl) AS ctrl, min(h.po) AS po, min(h.mo) AS mo, min(h.so) AS so, min(h.asrc) AS asrc,
               min(h.lvl) AS lvl,
               -- Two cells are the whole scope (NULL in the rows); a chain
               -- cut by territory lines or several links may have more. A
               -- group of one cell takes that cell's countries after the
               -- grouping: sorted with the rows, at World scope each carrying
               -- some hundred countries, they went to disk.
               count(*) AS ncells, min(h.cell) AS cell1,
               CASE WHEN count(*) = 1 THEN NULL
                    WHEN tch.idoeu IS NOT NULL AND count(*) < tch.ncell THEN
                        NULLIF(fc2_set((SELECT array_agg(x) FROM pg_temp.fc_olsh h2 CROSS JOIN LATERAL unnest(h2.countries) x
                                        WHERE h2.idoeu = h.idoeu AND h2.chain = h.chain AND h2.nid = h.nid
                                          AND h2.cell = ANY (array_agg(h.cell)))), ctx.scope) END AS countries
        FROM pg_temp.fc_olsh h
        -- Every line but an assignee's is in each cell of its chain, so
        -- the highest cell counts them; a chain of one or two cells needs
        -- no count.
        LEFT JOIN (SELECT h3.idoeu, h3.chain, max(h3.cell) AS ncell FROM pg_temp.fc_olsh h3
                   WHERE h3.cell > 2 GROUP BY h3.idoeu, h3.chain) tch
            ON tch.idoeu = h.idoeu AND tch.chain = h.chain
        GROUP BY h.idoeu, h.chain, h.nid, h.p, h.m, h.s, h.parent, h.idagreement, tch.idoeu, tch.ncell
    )
    SELECT g.idoeu, g.chain, g.nid, g.idad, g.role, g.rtype, g.kind,
           g.lvl,
           CASE WHEN g.parent = -99 THEN -99 ELSE ph.idad END,
           CASE WHEN g.kind IN ('C', 'P') THEN cc.cc WHEN g.kind = 'S' THEN g.ctrl ELSE false END,
           g.po, g.mo, g.so, g.po, g.mo, g.so, g.p, g.m, g.s,
           CASE WHEN g.ncells = 1
                THEN NULLIF((SELECT h4.countries FROM pg_temp.fc_olsh h4
                             WHERE h4.idoeu = g.idoeu AND h4.chain = g.chain AND h4.nid = g.nid
                               AND h4.cell = g.cell1 LIMIT 1), ctx.scope)
                ELSE g.countries END,
           g.idagreement, '', false, g.asrc,
           g.idad, g.asrc
    FROM grp g JOIN cc ON cc.idoeu = g.idoeu AND cc.chain = g.chain
    LEFT JOIN (SELECT DISTINCT h.idoeu, h.chain, h.nid, h.idad FROM pg_temp.fc_olsh h) ph
        ON g.parent <> -99 AND ph.idoeu = g.idoeu AND ph.chain = g.chain AND ph.nid = g.parent;

    -- The owned shares as on the lines, where a sharing holder's went to them.
    IF v_shared <> '{}' THEN
        UPDATE pg_temp.fc_out o SET opo = COALESCE(f.perfowned, 0), omo = COALESCE(f.mechowned, 0),
                                    oso = COALESCE(f.syncowned, 0)
        FROM pg_temp.fc_simple f WHERE f.lid = o.nid AND o.idoeu = ANY (v_shared);
    END IF;

    SELECT COALESCE(array_agg(DISTINCT idoeu ORDER BY idoeu), '{}') INTO done FROM pg_temp.fc_ol;
    INSERT INTO pg_temp.fc_done SELECT unnest(done) ON CONFLICT DO NOTHING;
    INSERT INTO pg_temp.catexp_debug (severity, idoeu, lettrage, step, message)
    SELECT 'W', f.idoeu, f.chain, 'LINE',
           format('Partage %s sans ayant droit contrôlé à qui répartir sa part : ligne gardée',
                  COALESCE((SELECT ad.nom FROM ad WHERE ad.idad = f.idad), f.idad::text))
    FROM pg_temp.fc_simple f WHERE f.lid = ANY (v_kept) AND f.idoeu = ANY (done)
    ORDER BY f.lid;
    RETURN done;
END
$$;

-- The name of a statement prepared once per session for the given text:
-- the few rows of a preview then reuse one plan rather than planning a
-- statement of many joins at each call. The name carries a digest of the
-- text, so that a reloaded script prepares its own.
CREATE OR REPLACE FUNCTION fc2_prepared(prefix text, query text, types text)
RETURNS text LANGUAGE plpgsql VOLATILE AS $$
DECLARE
    v_name text := prefix || '_' || left(md5(types || query), 16);
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_prepared_statements p WHERE p.name = v_name) THEN
        EXECUTE format('PREPARE %I (%s) AS %s', v_name, types, query);
    END IF;
    RETURN v_name;
END
$$;

CREATE FUNCTION findcontracts2(works text, idthirdparty integer, exporttype text)
RETURNS TABLE (
    r_rownum bigint, r_idoeu integer, r_idad integer, r_lettrage text, r_level integer, r_idadparent integer,
    r_perfowned double precision, r_mechowned double precision, r_syncowned double precision,
    r_ori_perfowned double precision, r_ori_mechowned double precision, r_ori_syncowned double precision,
    r_perfcoll double precision, r_mechcoll double precision, r_synccoll double precision,
    r_ctrl boolean, r_role text, r_roletype char(1), r_fullname text, r_lastname text, r_firstname text,
    r_codeipi text, r_isunknown boolean, r_idsprdde integer, r_idsprddr integer,
    r_aggtisn text, r_tisn_main integer, r_tisn_added text, r_tisn_removed text, r_aggtisnname text,
    r_idcountrygroup integer, r_idagreement integer, r_idtypecontrat integer, r_codecg text,
    r_cwr_agreementtype text, r_nbac integer, r_is_us boolean, r_iserror boolean,
    r_willcollecthisshare boolean, r_lastinchain boolean)
LANGUAGE plpgsql VOLATILE SET jit = off SET plan_cache_mode = force_generic_plan SET work_mem = '64MB'
    SET default_statistics_target = 10 AS $$
DECLARE
    v_works integer[];
    v_txt text := btrim(works);
    v_tp record;
    v_tpid integer := idthirdparty;
    v_profile text;
    v_scope integer[];
    v_scopecg integer;
    v_allc integer[];
    v_d date;
    v_soused integer[] := '{}';
    v_w integer;
    v_base bigint;
    v_n bigint;
    v_t timestamptz := clock_timestamp();
    v_simple integer[] := '{}';
    v_class text;
    v_grp integer[];
    v_i integer;
    v_slice integer;
    -- The order of the rows ($1 the first row number, $2 the profile).
    v_order constant text := $o$
        INSERT INTO pg_temp.fc_outrow (rownum, idoeu, c, fid, nbac)
        SELECT $1 + row_number() OVER (
                   ORDER BY o.cno, CASE WHEN $2 = 'CS' THEN -o.lvl ELSE o.lvl END,
                            fc2_rolerank(o.role), h.namerank, o.idad, f.frank,
                            -- Rows of one holder that tie so far keep one order from call to call
                            -- (a file written twice must be the same file).
                            o.nid) - 1,
               o.idoeu, o.c, f.fid, o.nbac
        -- Each row takes its chain's groups before its form is looked up by
        -- territory and groups together (OFFSET 0 keeps that order: joined
        -- by territory alone, the rows met every form of their territory).
        FROM (SELECT o.ctid AS c, o.idoeu, o.lvl, o.role, o.idad, o.countries, o.nid, ch.ids, ch.nbac, ch.cno
              FROM pg_temp.fc_out o JOIN pg_temp.fc_chain ch ON ch.idoeu = o.idoeu AND ch.chain = o.chain
              OFFSET 0) o
        JOIN pg_temp.fc_forms f ON f.countries = COALESCE(o.countries, '{-1}') AND f.ids = o.ids
        LEFT JOIN pg_temp.fc_hold h ON h.idad = o.idad
    $o$;
    -- The result rows numbered $1 to $2, in their order.
    v_output constant text := $o$
        SELECT q.rownum, o.idoeu, o.idad, o.chain::text, o.lvl, o.parent,
               round(o.po, 6)::float8, round(o.mo, 6)::float8, round(o.so, 6)::float8,
               round(o.opo, 6)::float8, round(o.omo, 6)::float8, round(o.oso, 6)::float8,
               round(o.p, 6)::float8, round(o.m, 6)::float8, round(o.s, 6)::float8,
               COALESCE(o.ctrl, false), o.role, COALESCE(NULLIF(btrim(o.rtype), ''), 'S')::char(1),
               COALESCE(h.fullname, ''), COALESCE(h.lastname, ''), COALESCE(h.firstname, ''),
               COALESCE(h.ipi, ''), COALESCE(h.isunknown, false), h.sde, h.sdr,
               f.aggtisn, f.tmain, f.tadded, f.tremoved, f.tname, f.cg,
               COALESCE(o.idagreement, 0), COALESCE(g.idtypecontrat, 0), COALESCE(o.codecg, ''),
               COALESCE(g.cwr_agreementtype, '')::text, q.nbac, COALESCE(h.isus, false),
               COALESCE(o.err, false),
               o.p > 0 OR o.m > 0 OR o.s > 0,
               o.kind IN ('P', 'S') AND o.parent = -99
        FROM pg_temp.fc_outrow q
        JOIN pg_temp.fc_out o ON o.ctid = q.c
        JOIN pg_temp.fc_forms f ON f.fid = q.fid
        LEFT JOIN pg_temp.fc_hold h ON h.idad = o.idad
        LEFT JOIN agreements g ON g.idagreement = o.idagreement
        WHERE q.rownum BETWEEN $1 AND $2
        ORDER BY q.rownum
    $o$;
BEGIN
    -- Arguments first: a bad one raises before anything of the session changes.
    IF v_txt IS NULL OR v_txt = '' OR v_txt ~ '^\{\s*\}$' THEN
        v_works := '{}';
    ELSIF v_txt ~ '^[+-]?[0-9]+$' THEN
        v_works := ARRAY[v_txt::integer];
    ELSIF v_txt ~ '^\{.*\}$' THEN
        v_works := v_txt::integer[];
    ELSE
        RAISE EXCEPTION 'invalid list of works: "%"', works USING ERRCODE = '22P02';
    END IF;
    SELECT COALESCE(array_agg(DISTINCT x ORDER BY x), '{}') INTO v_works FROM unnest(v_works) x WHERE x IS NOT NULL;

    PERFORM fc2_session();
    PERFORM fc2_load_territories();
    SELECT countries INTO v_allc FROM pg_temp.fc_terr WHERE tisn = 2136;
    IF v_allc IS NULL THEN
        SELECT fc2_set(array_agg(tisn)) INTO v_allc FROM pg_temp.fc_terr WHERE iscountry;
    END IF;
    v_d := COALESCE(NULLIF(current_setting('myvars.fc2_date', true), '')::date, current_date);

    v_profile := CASE upper(btrim(COALESCE(exporttype, '')))
                     WHEN 'CWR' THEN 'CWR' WHEN 'CS' THEN 'CS' ELSE 'FLAT' END;

    IF v_works = '{}' THEN
        PERFORM fc2_msg('W', NULL, NULL, 'ARGS', 'Aucune œuvre à traiter');
    END IF;
    IF upper(btrim(COALESCE(exporttype, ''))) NOT IN
       ('CWR', 'CS', 'CHRONO', 'REX', 'REX1', 'TSUL', 'BOEM', 'MEWO', 'MLC', 'SCPP', 'IRS') THEN
        PERFORM fc2_msg('W', NULL, NULL, 'ARGS',
                        format('Type d''export %s inconnu : export à plat', COALESCE(exporttype, '')));
    END IF;

    SELECT * INTO v_tp FROM thirdparty t WHERE t.idthirdparty = v_tpid AND v_tpid <> -1;
    IF NOT FOUND THEN
        IF v_tpid IS NOT NULL AND v_tpid <> -1 THEN
            PERFORM fc2_msg('W', NULL, NULL, 'ARGS', format('Tiers %s inconnu : territoire Monde', v_tpid));
        END IF;
        v_tpid := NULL;
        v_scope := v_allc;
    ELSE
        IF v_tp.idcountrygroup IS NOT NULL THEN
            SELECT countries INTO v_scope FROM pg_temp.fc_cg WHERE idcountrygroup = v_tp.idcountrygroup;
            v_scopecg := v_tp.idcountrygroup;
        END IF;
        IF v_scope IS NULL AND v_tp.idterritoire IS NOT NULL THEN
            SELECT f.countries INTO v_scope FROM territoires t JOIN pg_temp.fc_terr f ON f.tisn = t.tisn
            WHERE t.idterritoire = v_tp.idterritoire;
        END IF;
        IF (v_scope IS NULL OR v_scope = '{}') AND v_tp.catexp_rulesofidsprd IS NOT NULL THEN
            v_scope := NULLIF(fc2_sprd_countries(v_tp.catexp_rulesofidsprd), '{}');
        END IF;
        -- Else the territories of the third party's societies together, those
        -- whose territory is known.
        IF v_scope IS NULL OR v_scope = '{}' THEN
            SELECT NULLIF(fc2_set(array_agg(c)), '{}') INTO v_scope
            FROM thirdpartysprd ts JOIN sprd s ON s.idsprd = ts.idsprd AND s.tisn > 1
            JOIN pg_temp.fc_terr f ON f.tisn = s.tisn CROSS JOIN LATERAL unnest(f.countries) c
            WHERE ts.idthirdparty = v_tpid;
        END IF;
        IF v_scope IS NULL OR v_scope = '{}' THEN
            v_scope := v_allc;
        END IF;
        SELECT COALESCE(array_agg(m[1]::integer), '{}') INTO v_soused
        FROM regexp_matches(COALESCE(v_tp.catexpidadsousedlist, ''), '([0-9]+)', 'g') m;
    END IF;

    INSERT INTO pg_temp.fc_ctx VALUES (
        v_tpid, v_scope, v_scopecg, v_profile, v_d, v_soused,
        CASE WHEN v_tpid IS NOT NULL THEN v_tp.catexp_rulesofidsprd END,
        CASE WHEN v_tpid IS NOT NULL THEN COALESCE(
            (SELECT t.tisn FROM territoires t WHERE t.idterritoire = v_tp.idterritoire),
            (SELECT s.tisn FROM sprd s WHERE s.idsprd = v_tp.catexp_rulesofidsprd AND s.tisn > 1),
            (SELECT s.tisn FROM thirdpartysprd ts JOIN sprd s ON s.idsprd = ts.idsprd AND s.tisn > 1
             WHERE ts.idthirdparty = v_tpid ORDER BY ts.idthirdpartysprd LIMIT 1)) END,
        CASE WHEN v_tpid IS NOT NULL THEN COALESCE(v_tp.catexpcollectacmechshares, false) ELSE false END,
        CASE WHEN v_tpid IS NOT NULL THEN COALESCE(v_tp.catexp_mergecreators, false) ELSE false END,
        CASE WHEN v_tpid IS NOT NULL THEN v_tp.catexpreplacelastadmwithidad END,
        CASE WHEN v_tpid IS NOT NULL THEN COALESCE(v_tp.registeronlypuresacempublishers, false) ELSE false END,
        CASE WHEN v_tpid IS NOT NULL THEN COALESCE(v_tp.viewsubpublishers, false) ELSE false END,
        v_allc);

    RAISE DEBUG 'fc2 stage territories % ms', round(extract(epoch FROM clock_timestamp() - v_t) * 1000, 1);
    v_t := clock_timestamp();
    PERFORM fc2_load_agreements(v_works);
    RAISE DEBUG 'fc2 stage agreements % ms', round(extract(epoch FROM clock_timestamp() - v_t) * 1000, 1);
    v_t := clock_timestamp();

    -- Simple works in a few statements; should that fail, every work goes
    -- the long way, where a failure stays with its work.
    IF COALESCE(current_setting('myvars.fc2_simple', true), '') <> 'off' THEN
        BEGIN
            v_simple := fc2_simple(v_works);
        EXCEPTION WHEN OTHERS THEN
            RAISE DEBUG 'fc2 simple path given up: %', SQLERRM;
            v_simple := '{}';
        END;
        BEGIN
            v_simple := v_simple || fc2_onelink(ARRAY(SELECT unnest(v_works) EXCEPT SELECT unnest(v_simple)));
        EXCEPTION WHEN OTHERS THEN
            RAISE DEBUG 'fc2 one-link path given up: %', SQLERRM;
        END;
    END IF;
    RAISE DEBUG 'fc2 stage simple % ms', round(extract(epoch FROM clock_timestamp() - v_t) * 1000, 1);
    v_t := clock_timestamp();

    v_works := ARRAY(SELECT unnest(v_works) EXCEPT SELECT unnest(v_simple) ORDER BY 1);
    FOREACH v_w IN ARRAY v_works LOOP
        -- The work tables are emptied by DELETE per work; their dead rows go now and then.
        v_n := COALESCE(v_n, 0) + 1;
        IF v_n % 50 = 0 THEN
            PERFORM fc2_clear_work_tables();
        END IF;
        BEGIN
            PERFORM fc2_work(v_w);
        EXCEPTION WHEN OTHERS THEN
            DELETE FROM pg_temp.fc_out o WHERE o.idoeu = v_w;
            PERFORM fc2_msg('F', v_w, NULL, 'FATAL', format('Calcul impossible : %s', SQLERRM));
        END;
    END LOOP;

    RAISE DEBUG 'fc2 stage works % ms', round(extract(epoch FROM clock_timestamp() - v_t) * 1000, 1);
    v_t := clock_timestamp();
    -- The plans of the last steps follow the size of the call: a preview's few
    -- rows look holders up by key, a large call joins whole tables. The
    -- statistics are taken again only when the size changes class (or the
    -- table was emptied), as new statistics make every plan on it anew.
    SELECT CASE WHEN count(*) <= 200 THEN 'small' ELSE 'large' END INTO v_class
    FROM (SELECT 1 FROM pg_temp.fc_out LIMIT 201) x;
    IF v_class IS DISTINCT FROM current_setting('myvars.fc2_outclass', true) THEN
        ANALYZE pg_temp.fc_out;
        PERFORM set_config('myvars.fc2_outclass', v_class, false);
    END IF;
    PERFORM fc2_rows();
    RAISE DEBUG 'fc2 stage rows % ms', round(extract(epoch FROM clock_timestamp() - v_t) * 1000, 1);
    v_t := clock_timestamp();

    v_base := nextval('pg_temp.fc_rownum_seq');
    SELECT count(*) INTO v_n FROM pg_temp.fc_out;
    IF v_n > 1 THEN
        PERFORM setval('pg_temp.fc_rownum_seq', v_base + v_n - 1);
    END IF;

    -- The call's holders, looked up once each rather than once per row, with
    -- the rank of their name.
    INSERT INTO pg_temp.fc_hold (idad, namerank, fullname, lastname, firstname, ipi, isunknown, sde, sdr, isus)
    WITH h AS (
        SELECT DISTINCT o.idad FROM pg_temp.fc_out o WHERE o.idad IS NOT NULL
    )
    SELECT h.idad, dense_rank() OVER (ORDER BY COALESCE(NULLIF(btrim(ad.externalname), ''), ad.nom)),
           left(COALESCE(NULLIF(btrim(ad.externalname), ''), ad.nom, ''), 100),
           left(COALESCE(an.lastname, ad.lastname, ''), 100), left(COALESCE(an.firstname, ad.firstname, ''), 100),
           COALESCE(clean_ipi(ad.codeipi), ''), COALESCE(ad.isunknown, false), sde.idsprd, sdr.idsprd,
           COALESCE(cl.is_us, false) OR COALESCE(ad.gereparkest, false)
    FROM h
    LEFT JOIN ad ON ad.idad = h.idad
    LEFT JOIN annuaire an ON an.idannuaire = ad.idannuaire_main
    LEFT JOIN clients cl ON cl.idclient = ad.idclient
    LEFT JOIN pg_temp.fc_soc sde ON sde.k = upper(btrim(ad.societede))
    LEFT JOIN pg_temp.fc_soc sdr ON sdr.k = upper(btrim(ad.societedr));

    -- Each chain's creators, and the country groups that cut it: the
    -- scope's, the lines' and the agreements'.
    v_grp := CASE WHEN v_scopecg IS NULL THEN '{}'::integer[] ELSE ARRAY[v_scopecg] END;
    INSERT INTO pg_temp.fc_chain (idoeu, chain, cno, nbac, ids)
    WITH k AS MATERIALIZED (
        SELECT o.idoeu, o.chain, (count(DISTINCT o.idad) FILTER (WHERE o.rtype = 'A'))::integer AS nbac
        FROM pg_temp.fc_out o GROUP BY o.idoeu, o.chain
    ), g AS (
        SELECT x.idoeu, x.chain, fc2_set(array_agg(DISTINCT x.g) || v_scopecg) AS ids
        FROM (SELECT k.idoeu, k.chain, l.tisn AS g FROM k
              JOIN copyrightad l ON l.idoeu = k.idoeu AND COALESCE(btrim(l.lettrage), '') = k.chain
              WHERE EXISTS (SELECT 1 FROM pg_temp.fc_cg c WHERE c.idcountrygroup = l.tisn)
              UNION ALL
              SELECT o3.idoeu, o3.chain, a.idcountrygroup FROM pg_temp.fc_out o3
              JOIN agreements a ON a.idagreement = o3.idagreement WHERE a.idcountrygroup IS NOT NULL) x
        GROUP BY x.idoeu, x.chain
    )
    SELECT k.idoeu, k.chain, row_number() OVER (ORDER BY k.idoeu, k.chain), k.nbac, COALESCE(g.ids, v_grp)
    FROM k LEFT JOIN g ON g.idoeu = k.idoeu AND g.chain = k.chain;
    -- A large call plans what follows with the sizes of its holders and
    -- chains (a plan made for a preview's few chains sorted a large call's
    -- rows with their countries to find the distinct forms, on disk).
    IF v_n > 200 THEN
        ANALYZE pg_temp.fc_hold;
        ANALYZE pg_temp.fc_chain;
    END IF;
    -- One output form per distinct territory and groups, holding the
    -- territory's countries once for all the rows that share it; the whole
    -- scope is keyed as '{-1}' (no row has an empty territory). Between rows
    -- of one holder the larger territory comes first, then the first sorted
    -- country list (frank).
    INSERT INTO pg_temp.fc_forms (fid, countries, ids, frank, cset, aggtisn, tmain, tadded, tremoved, tname, cg)
    SELECT row_number() OVER (), d.countries, d.ids,
           dense_rank() OVER (ORDER BY cardinality(d.cset) DESC, NULLIF(d.countries, '{-1}')),
           d.cset, f.aggtisn, f.tmain, f.tadded, f.tremoved, f.tname, f.cg
    FROM (SELECT e.countries, e.ids, CASE WHEN e.countries = '{-1}' THEN v_scope ELSE e.countries END AS cset
          FROM (SELECT DISTINCT COALESCE(o.countries, '{-1}') AS countries, ch.ids
                FROM pg_temp.fc_out o JOIN pg_temp.fc_chain ch ON ch.idoeu = o.idoeu AND ch.chain = o.chain) e) d
    CROSS JOIN LATERAL fc2_form(d.cset, d.ids) f;

    -- The order of the rows, each with its form and its chain's creators, in
    -- a narrow table of its own: rewriting the rows would cost more than the
    -- rest of this step. A large call plans it with its own sizes.
    IF v_n <= 200 THEN
        EXECUTE format('EXECUTE %I(%s, %L)', fc2_prepared('fc2_order', v_order, 'bigint, text'), v_base, v_profile);
    ELSE
        ANALYZE pg_temp.fc_forms;
        EXECUTE v_order USING v_base, v_profile;
    END IF;
    RAISE DEBUG 'fc2 stage order % ms', round(extract(epoch FROM clock_timestamp() - v_t) * 1000, 1);
    v_t := clock_timestamp();

    -- The rows go out in slices of about 100,000 rows by row number (some
    -- 35 MB to sort), so that sorting each slice stays in memory; one sort
    -- of a large call's rows (some 105 MB at 350,000) went to disk. The
    -- session setting myvars.fc2_slice sets another size, for the tests.
    -- A preview's few rows reuse one plan for the session; a large call
    -- plans each slice with its bounds (a plan made for any bounds cannot
    -- tell a slice from the whole call).
    v_slice := COALESCE(NULLIF(current_setting('myvars.fc2_slice', true), '')::integer, 100000);
    IF v_n <= 200 THEN
        RETURN QUERY EXECUTE format('EXECUTE %I(%s, %s)', fc2_prepared('fc2_output', v_output, 'bigint, bigint'),
                                    v_base, v_base + v_n - 1);
    ELSE
        FOR v_i IN 0 .. (v_n - 1) / v_slice LOOP
            RETURN QUERY EXECUTE v_output USING v_base + v_i * v_slice, least(v_base + (v_i + 1) * v_slice, v_base + v_n) - 1;
        END LOOP;
    END IF;
    RAISE DEBUG 'fc2 stage output % ms', round(extract(epoch FROM clock_timestamp() - v_t) * 1000, 1);
END
$$;

-- The rows of every work: zero groups dropped, owned shares on the largest
-- row, the flat profile's one row per holder line, and the checks of the sums.
CREATE OR REPLACE FUNCTION fc2_rows()
RETURNS void LANGUAGE plpgsql VOLATILE SET plan_cache_mode = force_generic_plan AS $$
DECLARE
    ctx record;
    r record;
    v_scard integer;
BEGIN
    SELECT * INTO ctx FROM pg_temp.fc_ctx;
    -- A row's countries are NULL where they are the whole scope.
    v_scard := cardinality(ctx.scope);
    -- A publisher-side group collecting nothing goes while its holder has
    -- another; in the catalogue shipment one tied to a parent stays. When all
    -- collect nothing, the largest stays, the first sorted country list
    -- between equals.
    DELETE FROM pg_temp.fc_out o
    WHERE o.kind IN ('P', 'S') AND o.p = 0 AND o.m = 0 AND o.s = 0
      AND NOT (ctx.profile = 'CS' AND o.parent <> -99)
      AND EXISTS (SELECT 1 FROM pg_temp.fc_out o2 WHERE o2.idoeu = o.idoeu AND o2.chain = o.chain
                  AND o2.nid = o.nid AND o2.ctid <> o.ctid
                  AND (o2.p <> 0 OR o2.m <> 0 OR o2.s <> 0 OR (ctx.profile = 'CS' AND o2.parent <> -99)));
    DELETE FROM pg_temp.fc_out o
    WHERE o.kind IN ('P', 'S') AND o.p = 0 AND o.m = 0 AND o.s = 0
      AND NOT (ctx.profile = 'CS' AND o.parent <> -99)
      AND EXISTS (SELECT 1 FROM pg_temp.fc_out o2 WHERE o2.idoeu = o.idoeu AND o2.chain = o.chain
                  AND o2.nid = o.nid AND o2.ctid <> o.ctid
                  AND (COALESCE(cardinality(o2.countries), v_scard), COALESCE(o.countries, ctx.scope), o.ctid)
                      > (COALESCE(cardinality(o.countries), v_scard), COALESCE(o2.countries, ctx.scope), o2.ctid));

    -- The flat formats keep one row per holder line: the one holding the
    -- reference territory, else the largest, the first sorted country list
    -- between equals (without a reference territory, the largest).
    IF ctx.profile = 'FLAT' THEN
        DELETE FROM pg_temp.fc_out o
        WHERE EXISTS (SELECT 1 FROM pg_temp.fc_out o2 WHERE o2.idoeu = o.idoeu AND o2.chain = o.chain
                      AND o2.nid = o.nid AND o2.ctid <> o.ctid
                      AND (COALESCE(ctx.refcountry = ANY (COALESCE(o2.countries, ctx.scope)), false)::int,
                           COALESCE(cardinality(o2.countries), v_scard), COALESCE(o.countries, ctx.scope), o.ctid)
                          > (COALESCE(ctx.refcountry = ANY (COALESCE(o.countries, ctx.scope)), false)::int,
                             COALESCE(cardinality(o.countries), v_scard), COALESCE(o2.countries, ctx.scope), o2.ctid));
    END IF;

    -- Society agreement numbers: the type 7 agreement placing the row, else one
    -- of the same pair covering its territory, the third party's society first.
    -- A top ADM that took another holder's identity (or the holder below it)
    -- falls back on the agreements of the holders as on the lines: those are
    -- the ones the society registered.
    UPDATE pg_temp.fc_out o SET codecg = COALESCE(g.agreementnumber, '')
    FROM agreements g WHERE g.idagreement = o.idagreement AND g.idtypecontrat = 7;
    -- The pairs of the type 7 agreements are gathered once, with their
    -- territories: a large call has thousands of assignee rows to look up.
    WITH t7 AS MATERIALIZED (
        SELECT g.idagreement, g.agreementnumber, g.idsprd, a1.idactor AS src, a2.idactor AS dst,
               fc2_agr_countries(g.idagreement) AS gc
        FROM agreements g
        JOIN agreementsactors a1 ON a1.idagreement = g.idagreement AND a1.isassignor
        JOIN agreementsactors a2 ON a2.idagreement = g.idagreement AND a2.isassignor IS NOT TRUE
        WHERE g.idtypecontrat = 7 AND g.isactive IS DISTINCT FROM false)
    UPDATE pg_temp.fc_out o SET codecg = COALESCE((
        SELECT t.agreementnumber FROM t7 t
        CROSS JOIN LATERAL (VALUES (0, o.asrc, o.idad), (1, o.oasrc, o.oidad)) p(k, src, dst)
        WHERE t.src = p.src AND t.dst = p.dst
          AND (p.k = 0 OR (p.src, p.dst) IS DISTINCT FROM (o.asrc, o.idad))
          AND COALESCE(o.countries, ctx.scope) <@ t.gc
        ORDER BY p.k, (t.idsprd IS NOT DISTINCT FROM ctx.tpsprd) DESC, t.idagreement LIMIT 1), '')
    WHERE o.kind = 'S' AND o.codecg = '' AND o.asrc IS NOT NULL
      AND (o.idad IN (SELECT t.dst FROM t7 t) OR o.oidad IN (SELECT t.dst FROM t7 t));

    -- Owned shares once per holder, on its largest row. Most holders have
    -- one row: only those with several are sorted.
    WITH multi AS MATERIALIZED (
        SELECT o.idoeu, o.chain, o.nid, count(*) AS n, max(o.idad) AS idad
        FROM pg_temp.fc_out o GROUP BY o.idoeu, o.chain, o.nid HAVING count(*) > 1
    ), h AS (
        SELECT o.ctid AS c,
               row_number() OVER (PARTITION BY o.idoeu, o.chain, o.nid
                                  ORDER BY COALESCE(cardinality(o.countries), v_scard) DESC,
                                           COALESCE(o.countries, ctx.scope)) AS rn
        FROM pg_temp.fc_out o JOIN multi m ON m.idoeu = o.idoeu AND m.chain = o.chain AND m.nid = o.nid
    ), upd AS (
        UPDATE pg_temp.fc_out o SET po = 0, mo = 0, so = 0, opo = 0, omo = 0, oso = 0
        FROM h WHERE h.c = o.ctid AND h.rn > 1
    )
    -- The rows of one node are those of one holder.
    INSERT INTO pg_temp.catexp_debug (severity, idoeu, lettrage, step, message)
    SELECT 'W', m.idoeu, m.chain, 'ROWS', format('%s figure sur %s lignes', COALESCE(ad.nom, m.idad::text), m.n)
    FROM multi m LEFT JOIN ad ON ad.idad = m.idad
    ORDER BY m.idoeu, m.chain, m.nid;

    -- Sums of the shares.
    FOR r IN SELECT o.idoeu, sum(o.po) AS p, sum(o.mo) AS m, sum(o.so) AS s
             FROM pg_temp.fc_out o GROUP BY o.idoeu
             HAVING abs(sum(o.po) - 100) > 0.005 OR abs(sum(o.mo) - 100) > 0.005 OR abs(sum(o.so) - 100) > 0.005
    LOOP
        PERFORM fc2_msg('W', r.idoeu, NULL, 'SHARE',
                        format('Total des parts possédées %s = %s', r.idoeu,
                               concat_ws('/', round(r.p, 2), round(r.m, 2), round(r.s, 2))));
    END LOOP;
END
$$;

-- The same call with the works given as one id or as an array.
CREATE FUNCTION findcontracts2(works integer, idthirdparty integer, exporttype text)
RETURNS TABLE (
    r_rownum bigint, r_idoeu integer, r_idad integer, r_lettrage text, r_level integer, r_idadparent integer,
    r_perfowned double precision, r_mechowned double precision, r_syncowned double precision,
    r_ori_perfowned double precision, r_ori_mechowned double precision, r_ori_syncowned double precision,
    r_perfcoll double precision, r_mechcoll double precision, r_synccoll double precision,
    r_ctrl boolean, r_role text, r_roletype char(1), r_fullname text, r_lastname text, r_firstname text,
    r_codeipi text, r_isunknown boolean, r_idsprdde integer, r_idsprddr integer,
    r_aggtisn text, r_tisn_main integer, r_tisn_added text, r_tisn_removed text, r_aggtisnname text,
    r_idcountrygroup integer, r_idagreement integer, r_idtypecontrat integer, r_codecg text,
    r_cwr_agreementtype text, r_nbac integer, r_is_us boolean, r_iserror boolean,
    r_willcollecthisshare boolean, r_lastinchain boolean)
LANGUAGE sql VOLATILE AS $$
    SELECT * FROM findcontracts2(works::text, idthirdparty, exporttype)
$$;

CREATE FUNCTION findcontracts2(works integer[], idthirdparty integer, exporttype text)
RETURNS TABLE (
    r_rownum bigint, r_idoeu integer, r_idad integer, r_lettrage text, r_level integer, r_idadparent integer,
    r_perfowned double precision, r_mechowned double precision, r_syncowned double precision,
    r_ori_perfowned double precision, r_ori_mechowned double precision, r_ori_syncowned double precision,
    r_perfcoll double precision, r_mechcoll double precision, r_synccoll double precision,
    r_ctrl boolean, r_role text, r_roletype char(1), r_fullname text, r_lastname text, r_firstname text,
    r_codeipi text, r_isunknown boolean, r_idsprdde integer, r_idsprddr integer,
    r_aggtisn text, r_tisn_main integer, r_tisn_added text, r_tisn_removed text, r_aggtisnname text,
    r_idcountrygroup integer, r_idagreement integer, r_idtypecontrat integer, r_codecg text,
    r_cwr_agreementtype text, r_nbac integer, r_is_us boolean, r_iserror boolean,
    r_willcollecthisshare boolean, r_lastinchain boolean)
LANGUAGE sql VOLATILE AS $$
    SELECT * FROM findcontracts2(works::text, idthirdparty, exporttype)
$$;
