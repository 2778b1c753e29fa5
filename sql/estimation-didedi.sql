-- Server code of the statement estimates and payout checks. Loaded at every
-- start and on demand; every definition here is a CREATE OR REPLACE so that
-- the file can run any number of times. The permanent tables estimation,
-- verifs and verifsdetails (upgradedb) are only the models of each session's
-- own temporary tables of the same names, which these functions fill: two
-- users never overwrite each other's lists. docs/statement-computation.md
-- holds the rules.

-- Taxes, social charges and net amount of one statement.
CREATE OR REPLACE FUNCTION calculate_net(
    idad integer, idsociete integer, brut double precision, brutperiodedep double precision,
    brutperiodedrm double precision, brutmaster double precision,
    grossamountearnedexternally double precision, isheritier boolean)
RETURNS TABLE (tvaplus double precision, tvamoins double precision, agessa double precision,
               csgi double precision, csgni double precision, rds double precision,
               formpro double precision, vieillesse double precision, netpayable double precision,
               paymentthreshold double precision, witholdingtaxdep double precision,
               witholdingtaxdrm double precision, witholdingtaxrest double precision,
               assiettewtdep double precision, assiettewtdrm double precision,
               assiettewtrest double precision, csgimaster double precision,
               csgnimaster double precision, rdsmaster double precision, pusmaster double precision,
               deductions double precision, tvamaster double precision)
LANGUAGE plpgsql STABLE
SET search_path = public
AS $net$
DECLARE
    v_idad integer := $1;
    v_soc integer := $2;
    b numeric := COALESCE($3, 0)::numeric;
    bdep numeric := COALESCE($4, 0)::numeric;
    bdrm numeric := COALESCE($5, 0)::numeric;
    bmas numeric := COALESCE($6, 0)::numeric;
    outside numeric := COALESCE($7, 0)::numeric;
    heir boolean := COALESCE($8, false);
    cfg record;
    h record;
    s record;
    fr boolean;
    pers boolean;
    v numeric;
    rdep numeric;
    rdrm numeric;
    rrest numeric;
    x_tvaplus numeric := 0; x_tvamoins numeric := 0; x_agessa numeric := 0; x_csgi numeric := 0;
    x_csgni numeric := 0; x_rds numeric := 0; x_formpro numeric := 0; x_vieillesse numeric := 0;
    x_wtdep numeric := 0; x_wtdrm numeric := 0; x_wtrest numeric := 0;
    x_adep numeric := 0; x_adrm numeric := 0; x_arest numeric := 0;
    x_csgim numeric := 0; x_csgnim numeric := 0; x_rdsm numeric := 0; x_pusm numeric := 0;
    x_tvam numeric := 0; x_ded numeric;
BEGIN
    PERFORM set_config('search_path', format('%I, public', zel_schema()), true);
    SELECT COALESCE(c.tauxtva, 0)::numeric AS tauxtva, COALESCE(c.tauxtvareversee, 0)::numeric AS tauxtvareversee,
           COALESCE(c.decagessa, 0)::numeric AS decagessa, COALESCE(c.deccsgi, 0)::numeric AS deccsgi,
           COALESCE(c.deccsgni, 0)::numeric AS deccsgni, COALESCE(c.decrds, 0)::numeric AS decrds,
           COALESCE(c.decasscsgi, 0)::numeric AS decasscsgi, COALESCE(c.decasscsgni, 0)::numeric AS decasscsgni,
           COALESCE(c.decassrds, 0)::numeric AS decassrds, COALESCE(c.decformpro, 0)::numeric AS decformpro,
           COALESCE(c.decvieillesse, 0)::numeric AS decvieillesse,
           COALESCE(c.decplafondvieillesse, 0)::numeric AS decplafondvieillesse,
           COALESCE(c.decmasterpreluniquesolidarite, 0)::numeric AS decpus
      INTO cfg FROM config c LIMIT 1;
    SELECT COALESCE(ann.isforeign, false) AS foreigner, COALESCE(ann.iscompany, false) AS company,
           COALESCE(a.ispayable, true) AND NOT COALESCE(a.nepaspayer, false) AS payable,
           COALESCE(a.decede, false) AS deceased,
           COALESCE(ann.dispenseprecompteagessa, false) AS noagessa,
           COALESCE(ann.dispenseretenuetva, false) AS novatwithheld,
           COALESCE(a.stmt_showfrenchvat, true) AS showvat,
           COALESCE(ann.withholdingtaxperf, 0)::numeric AS wtperf,
           COALESCE(ann.withholdingtaxmechperf, 0)::numeric AS wtmech,
           COALESCE(ann.withholdingtax, 0)::numeric AS wt,
           (a.idad IS NOT NULL) AS known
      INTO h
      FROM (SELECT v_idad AS id) k
      LEFT JOIN ad a ON a.idad = k.id
      LEFT JOIN annuaire ann ON ann.idannuaire = a.idannuaire_main;
    SELECT COALESCE(so.seuillocal, 0)::numeric AS seuillocal, COALESCE(so.seuiletranger, 0)::numeric AS seuiletranger,
           COALESCE(so.stmt_neverapplyfrenchsocialsecuritycalculations, false) AS never
      INTO s
      FROM (SELECT v_soc AS id) k LEFT JOIN societes so ON so.idsociete = k.id;

    -- French charges apply to a payable natural person living in France,
    -- unless the company never applies them.
    fr := h.known AND NOT h.foreigner AND NOT h.company AND h.payable AND NOT s.never;
    pers := fr AND NOT h.deceased AND NOT h.noagessa;
    IF fr AND b > 0 AND h.showvat THEN
        x_tvaplus := arrondis(b * cfg.tauxtva / 100);
        IF NOT h.novatwithheld THEN
            x_tvamoins := arrondis(b * cfg.tauxtvareversee / 100);
        END IF;
    END IF;
    IF pers AND b > 0 THEN
        x_agessa := arrondis(b * cfg.decagessa / 100);
        IF NOT heir THEN
            x_csgi := arrondis(b * cfg.decasscsgi / 100 * cfg.deccsgi / 100);
            x_csgni := arrondis(b * cfg.decasscsgni / 100 * cfg.deccsgni / 100);
            x_rds := arrondis(b * cfg.decassrds / 100 * cfg.decrds / 100);
            x_formpro := arrondis(b * cfg.decformpro / 100);
            v := b;
            IF cfg.decplafondvieillesse > 0 THEN
                v := greatest(0, least(b, cfg.decplafondvieillesse - outside));
            END IF;
            x_vieillesse := arrondis(v * cfg.decvieillesse / 100);
        END IF;
    END IF;
    IF fr AND bmas > 0 AND NOT h.deceased AND NOT h.noagessa THEN
        x_csgim := arrondis(bmas * cfg.deccsgi / 100);
        x_csgnim := arrondis(bmas * cfg.deccsgni / 100);
        x_rdsm := arrondis(bmas * cfg.decrds / 100);
        x_pusm := arrondis(bmas * cfg.decpus / 100);
    END IF;
    -- Withholding at source: only where the directory entry holds a rate
    -- (it accepts them for holders abroad); master amounts are not withheld.
    rdep := h.wtperf;
    rdrm := h.wtmech;
    rrest := h.wt;
    IF h.known AND b > 0 AND (rdep > 0 OR rdrm > 0 OR rrest > 0) THEN
        IF rdep > 0 THEN
            x_adep := bdep;
        END IF;
        IF rdrm > 0 THEN
            x_adrm := bdrm;
        END IF;
        x_arest := b - x_adep - x_adrm;
        x_wtdep := arrondis(x_adep * rdep / 100);
        x_wtdrm := arrondis(x_adrm * rdrm / 100);
        x_wtrest := arrondis(x_arest * rrest / 100);
    END IF;
    x_ded := x_tvamoins + x_wtdep + x_wtdrm + x_wtrest + x_agessa + x_csgi + x_csgni + x_rds + x_formpro
             + x_vieillesse + x_csgim + x_csgnim + x_rdsm + x_pusm + x_tvam;
    tvaplus := x_tvaplus; tvamoins := x_tvamoins; agessa := x_agessa; csgi := x_csgi; csgni := x_csgni;
    rds := x_rds; formpro := x_formpro; vieillesse := x_vieillesse;
    netpayable := arrondis(b + bmas + x_tvaplus - x_ded);
    paymentthreshold := CASE WHEN h.foreigner THEN s.seuiletranger ELSE s.seuillocal END;
    witholdingtaxdep := x_wtdep; witholdingtaxdrm := x_wtdrm; witholdingtaxrest := x_wtrest;
    assiettewtdep := x_adep; assiettewtdrm := x_adrm; assiettewtrest := x_arest;
    csgimaster := x_csgim; csgnimaster := x_csgnim; rdsmaster := x_rdsm; pusmaster := x_pusm;
    deductions := x_ded; tvamaster := x_tvam;
    RETURN NEXT;
END
$net$;

-- The session's own copy of a model table, created on first use, emptied.
CREATE OR REPLACE FUNCTION zel_sessiontable(model text)
RETURNS void
LANGUAGE plpgsql
AS $$
BEGIN
    IF to_regclass(format('pg_temp.%I', model)) IS NULL THEN
        EXECUTE format('CREATE TEMP TABLE %I (LIKE %I.%I INCLUDING DEFAULTS)', model, zel_schema(), model);
    END IF;
    EXECUTE format('TRUNCATE pg_temp.%I', model);
END
$$;

-- One row per statement to issue for the period, from the published run.
-- JIT is off: compiling this wide query costs seconds for a few hundred
-- statements, far more than it saves.
CREATE OR REPLACE FUNCTION calculeestimation(idperiode integer, dodaz integer)
RETURNS void
LANGUAGE plpgsql
SET search_path = public
SET jit = off
SET work_mem = '64MB'
AS $est$
DECLARE
    v_idperiode integer := $1;
    v_dodaz integer := COALESCE($2, 0);
    per record;
    calc record;
    cur_monnaie text;
    multi boolean;
BEGIN
    PERFORM set_config('search_path', format('%I, public', zel_schema()), true);
    SELECT p.datemin, p.datemax INTO per FROM periodes p WHERE p.idperiode = v_idperiode;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'La période % n''existe pas', v_idperiode;
    END IF;
    SELECT * INTO calc FROM zcalcinfo ORDER BY idcalc DESC LIMIT 1;
    IF calc.idcalc IS NULL OR calc.datemin IS DISTINCT FROM per.datemin OR calc.datemax IS DISTINCT FROM per.datemax THEN
        RAISE EXCEPTION 'Les résultats en base viennent d''un autre calcul (% → %, par %) : relancez le calcul de la période',
            COALESCE(to_char(calc.datemin, 'DD/MM/YYYY'), '…'), COALESCE(to_char(calc.datemax, 'DD/MM/YYYY'), '…'),
            COALESCE(calc.username, '…');
    END IF;
    IF calc.outdated IS NOT NULL THEN
        RAISE EXCEPTION 'Des lignes de droits ont été reportées à une autre date depuis le calcul (%) : relancez le calcul de la période',
            to_char(calc.outdated, 'DD/MM/YYYY HH24:MI');
    END IF;
    SELECT upper(trim(c.monnaie)), COALESCE(c.multidevise, false) INTO cur_monnaie, multi FROM config c LIMIT 1;
    PERFORM zel_sessiontable('estimation');

    -- The shares' amounts are summed per statement first, in a few passes
    -- over the run's tables, before the statements are assembled. Amounts
    -- are computed in double precision and rounded as the window rounds them
    -- (the same product in the same order, then ARRONDIS4), so that a
    -- statement's total is the sum of the amounts it prints. Every sum is
    -- exact (numeric): adding up the members' sums gives a group account the
    -- total of its members' shares to the last digit.
    --
    -- Rounding: a double cast to numeric carries the fewest decimals that
    -- write it (the cast goes through its 15-digit form), so it can only be
    -- a tie at four decimals when it has exactly five; any other value
    -- rounds as round(x, 4) does, and ARRONDIS4 itself is kept for those
    -- with five. Each product is cast once, in a subquery the planner keeps
    -- (OFFSET 0), since the rounding reads it several times.
    --
    -- Each line's rate, currency and collected amounts (whole, and at the
    -- base of 100 nearly every share has) are worked out once, not once for
    -- each of its shares. cls is the kind's column of the statement: 1 DEP,
    -- 2 DRM, 3 master, 0 the other kinds, NULL no kind (counted in no
    -- column, as before).
    PERFORM zel_droptemp('ze_lines');
    CREATE TEMP TABLE ze_lines ON COMMIT DROP AS
    SELECT l.idzdroits, l.cls, l.montant, l.r, l.devise, l.whole,
           CASE WHEN scale(l.c) = 5 THEN arrondis4(l.c) ELSE round(l.c, 4) END AS coll100
      FROM (SELECT d.idzdroits, d.montant, x.r,
                   CASE WHEN d.typedroits IN (1, 9) THEN 1 WHEN d.typedroits IN (2, 3, 10, 11) THEN 2
                        WHEN d.typedroits IN (21, 22) THEN 3 WHEN d.typedroits IS NOT NULL THEN 0 END AS cls,
                   CASE WHEN multi THEN d.devise ELSE cur_monnaie END AS devise,
                   (x.r * d.montant)::numeric AS whole,
                   (x.r * d.montant * 100::double precision / 100)::numeric AS c
              FROM zdroits d
              LEFT JOIN parites p ON NOT multi AND upper(p.code) = upper(left(d.devise, 4))
                                 AND upper(p.codedest) = cur_monnaie
             CROSS JOIN LATERAL (SELECT CASE WHEN multi THEN 1 ELSE COALESCE(p.taux, 1) END::double precision AS r) x
            OFFSET 0) l;
    ANALYZE pg_temp.ze_lines;

    -- Per statement (holder, company, currency, heir or not) and column: the
    -- sums of the rounded amounts due, of the rounded amounts collected and
    -- of the lines' whole amounts, and the lines read. The holders' own
    -- statements come from one pass over the shares.
    PERFORM zel_droptemp('ze_sums');
    CREATE TEMP TABLE ze_sums ON COMMIT DROP AS
    SELECT s.idad, s.idsoc, s.devise, false AS isheritier, s.cls, false AS isgroup,
           sum(CASE WHEN scale(s.due) = 5 THEN arrondis4(s.due) ELSE round(s.due, 4) END) AS due,
           sum(CASE WHEN s.coll IS NULL THEN s.coll100 WHEN scale(s.coll) = 5 THEN arrondis4(s.coll)
                    ELSE round(s.coll, 4) END) AS collected,
           sum(s.whole) AS whole, array_agg(s.idzdroits) AS lines
      FROM (SELECT q.idad, q.idsoc, l.devise, l.cls, l.idzdroits, l.whole, l.coll100,
                   (q.selectedqp / 100 * l.r * l.montant * q.baseredevance / 100)::numeric AS due,
                   CASE WHEN q.baseredevance <> 100
                        THEN (l.r * l.montant * q.baseredevance / 100)::numeric END AS coll
              FROM zquoteparts q
              JOIN ze_lines l ON l.idzdroits = q.idzdroits
             WHERE q.selectedqp <> 0
            OFFSET 0) s
     GROUP BY 1, 2, 3, 5;
    -- A group account's statement shows its members' shares whole: their
    -- sums added up (its lines are its members').
    INSERT INTO ze_sums
    SELECT gl.idadgroupe, m.idsoc, m.devise, false, m.cls, true, sum(m.due), sum(m.collected), sum(m.whole), NULL
      FROM ze_sums m
      JOIN groupesadlink gl ON gl.idadmembre = m.idad
      JOIN ad g ON g.idad = gl.idadgroupe AND COALESCE(g.isgroupead, false)
     GROUP BY 1, 2, 3, 5;
    -- An heir's statement shows his deceased's shares weighted by his part
    -- h, inside the product that is rounded; the amounts collected are the
    -- deceased's.
    INSERT INTO ze_sums
    SELECT s.idad, s.idsoc, s.devise, true, s.cls, false,
           sum(CASE WHEN scale(s.due) = 5 THEN arrondis4(s.due) ELSE round(s.due, 4) END),
           sum(CASE WHEN s.coll IS NULL THEN s.coll100 WHEN scale(s.coll) = 5 THEN arrondis4(s.coll)
                    ELSE round(s.coll, 4) END),
           sum(s.whole), array_agg(s.idzdroits)
      FROM (SELECT dl.idadalive AS idad, q.idsoc, l.devise, l.cls, l.idzdroits, l.whole, l.coll100,
                   (q.selectedqp / 100 * l.r * (COALESCE(dl.share, 0) / 100) * l.montant
                    * q.baseredevance / 100)::numeric AS due,
                   CASE WHEN q.baseredevance <> 100
                        THEN (l.r * l.montant * q.baseredevance / 100)::numeric END AS coll
              FROM deceasedadlinks dl
              JOIN zquoteparts q ON q.idad = dl.idaddeceased
              JOIN ze_lines l ON l.idzdroits = q.idzdroits
             WHERE q.selectedqp <> 0
            OFFSET 0) s
     GROUP BY 1, 2, 3, 5;

    -- The statements' rights. collecte counts each line once, even when the
    -- statement holds several of its shares (two rows paying one holder,
    -- two members of a group on one line): where a statement's lines may
    -- repeat, its collecte is summed again over its distinct lines.
    PERFORM zel_droptemp('ze_rights');
    CREATE TEMP TABLE ze_rights ON COMMIT DROP AS
    WITH k AS (
        SELECT s.idad, s.idsoc, s.devise, s.isheritier,
               COALESCE(sum(s.due) FILTER (WHERE s.cls IN (0, 1, 2)), 0) AS droits,
               COALESCE(sum(s.due) FILTER (WHERE s.cls = 1), 0) AS droitsdep,
               COALESCE(sum(s.due) FILTER (WHERE s.cls = 2), 0) AS droitsdrm,
               COALESCE(sum(s.due) FILTER (WHERE s.cls = 3), 0) AS droitsmaster,
               COALESCE(sum(s.collected), 0) AS collectepondere, sum(s.whole) AS whole,
               bool_or(s.isgroup OR cardinality(s.lines) <> (SELECT count(DISTINCT x) FROM unnest(s.lines) x))
                 AS repeats
          FROM ze_sums s
         GROUP BY 1, 2, 3, 4
    ),
    again AS (
        SELECT w.idad, w.idsoc, w.devise, w.isheritier, sum(w.whole) AS whole
          FROM (SELECT DISTINCT p.idad, p.idsoc, p.devise, p.isheritier, l.idzdroits, l.r, l.whole
                  FROM (SELECT s.idad, s.idsoc, s.devise, s.isheritier, x.line
                          FROM ze_sums s
                          JOIN k ON k.repeats AND k.idad = s.idad AND k.idsoc IS NOT DISTINCT FROM s.idsoc
                                AND k.devise IS NOT DISTINCT FROM s.devise AND k.isheritier = s.isheritier
                         CROSS JOIN LATERAL unnest(s.lines) x(line)
                        UNION ALL
                        SELECT gl.idadgroupe, m.idsoc, m.devise, false, x.line
                          FROM ze_sums m
                          JOIN groupesadlink gl ON gl.idadmembre = m.idad
                          JOIN ad g ON g.idad = gl.idadgroupe AND COALESCE(g.isgroupead, false)
                         CROSS JOIN LATERAL unnest(m.lines) x(line)
                         WHERE NOT m.isheritier AND NOT m.isgroup) p
                  JOIN ze_lines l ON l.idzdroits = p.line) w
         GROUP BY 1, 2, 3, 4
    )
    SELECT k.idad, k.idsoc, k.devise, k.isheritier, arrondis(k.droits) AS droits,
           arrondis(k.droitsdep) AS droitsdep, arrondis(k.droitsdrm) AS droitsdrm,
           arrondis(k.droitsmaster) AS droitsmaster, arrondis(k.collectepondere) AS collectepondere,
           arrondis(COALESCE(CASE WHEN k.repeats THEN a.whole ELSE k.whole END, 0)) AS collecte
      FROM k
      LEFT JOIN again a ON a.idad = k.idad AND a.idsoc IS NOT DISTINCT FROM k.idsoc
                       AND a.devise IS NOT DISTINCT FROM k.devise AND a.isheritier = k.isheritier;

    INSERT INTO pg_temp.estimation (position, idad, nomad, idsoc, nomsociete, idclient, clientname, devise,
                isgroup, isheritier, cotisationsheritier, email, hasemail, iscompany, wantsenglish,
                disablenotifications, idrealm, idannuaire, idannuaires, idannuaires2, date_closingperiod,
                newbalance, laststatementnet, totpayments, postponed_gross_master, collecte, collectepondere,
                droits, droitsdep, droitsdrm, droitsmaster, credex, witholdingtaxdep, witholdingtaxdrm,
                witholdingtaxrest, assiettewtdep, assiettewtdrm, assiettewtrest, montantdu, montantdumaster,
                avances, tvaplus, tvamoins, agessa, csgi, csgni, rds, formpro, vieillesse, csgimaster,
                csgnimaster, rdsmaster, pusmaster, paymentthreshold, deductions, netpayable, apayer,
                areporter, openingbalance, ispayable, idcalc)
    WITH
    -- Holders without rights this period who still get a statement: a
    -- balance carried, credits, advances or payments, or a forced company.
    others AS (
        SELECT so.idad, so.idsociete AS idsoc, CASE WHEN multi THEN COALESCE(upper(so.currency), cur_monnaie) ELSE cur_monnaie END AS devise,
               so.isheritier, false AS forced
          FROM soldes so WHERE so.date_closingperiod < per.datemin OR so.date_closingperiod IS NULL
        UNION
        SELECT ce.idad, ce.idsociete, CASE WHEN multi THEN COALESCE(upper(ce.currency), cur_monnaie) ELSE cur_monnaie END,
               false, false
          FROM creditsex ce WHERE ce.datecredit BETWEEN per.datemin AND per.datemax
        UNION
        SELECT dl.idadalive, ce.idsociete, CASE WHEN multi THEN COALESCE(upper(ce.currency), cur_monnaie) ELSE cur_monnaie END,
               true, false
          FROM creditsex ce JOIN deceasedadlinks dl ON dl.idaddeceased = ce.idad
         WHERE ce.datecredit BETWEEN per.datemin AND per.datemax
        UNION
        SELECT pa.idad, pa.idsociete, CASE WHEN multi THEN COALESCE(upper(pa.currency), cur_monnaie) ELSE cur_monnaie END,
               pa.isheritier, false
          FROM payments pa WHERE pa.dateinperiod BETWEEN per.datemin AND per.datemax
        UNION
        SELECT a.idad, a.forcedecomptesoc, cur_monnaie, false, true
          FROM ad a WHERE a.forcedecomptesoc IS NOT NULL
    ),
    keys AS (
        SELECT idad, idsoc, devise, isheritier, bool_or(forced) AS forced
          FROM (SELECT idad, idsoc, devise, isheritier, false AS forced FROM ze_rights
                UNION ALL SELECT idad, idsoc, devise, isheritier, forced FROM others) k
         WHERE idad IS NOT NULL
         GROUP BY 1, 2, 3, 4
    ),
    cand AS (
        SELECT k.*, a.nom AS adnom, COALESCE(a.isgroupead, false) AS isgroup,
               COALESCE(a.ispayable, true) AND NOT COALESCE(a.nepaspayer, false) AS payable,
               a.idannuaire_main, a.idclient
          FROM keys k
          JOIN ad a ON a.idad = k.idad
         WHERE NOT COALESCE(a.gereparkest, false)
           AND COALESCE(a.calculatestatements, true)
           AND a.actortype IS DISTINCT FROM 4 AND a.actortype IS DISTINCT FROM 1
           AND NOT (k.isheritier = false AND COALESCE(a.decede, false)
                    AND EXISTS (SELECT 1 FROM deceasedadlinks dl WHERE dl.idaddeceased = a.idad))
    ),
    -- Balances, payments and credits are read for all the statements at
    -- once: the balance a statement carries is the newest closing before the
    -- period (of its company and currency, or of no currency; none gives a
    -- row of NULLs)...
    bal AS (
        SELECT DISTINCT ON (c.idad, c.idsoc, c.devise, c.isheritier)
               c.idad, c.idsoc, c.devise, c.isheritier, so.date_closingperiod, so.newbalance,
               so.postponed_gross_master, so.laststatementnet, so.grossamountearnedexternally
          FROM cand c
          LEFT JOIN soldes so ON so.idad = c.idad AND so.idsociete IS NOT DISTINCT FROM c.idsoc
                        AND so.isheritier = c.isheritier
                        AND (so.date_closingperiod < per.datemin OR so.date_closingperiod IS NULL)
                        AND (upper(so.currency) = c.devise OR so.currency IS NULL)
         ORDER BY c.idad, c.idsoc, c.devise, c.isheritier, so.date_closingperiod DESC NULLS LAST
    ),
    -- ... the statement is closed up to its latest closing within the
    -- period ...
    closed AS (
        SELECT c.idad, c.idsoc, c.devise, c.isheritier, max(s2.date_closingperiod) AS date_closingperiod
          FROM cand c
          JOIN soldes s2 ON s2.idad = c.idad AND s2.idsociete IS NOT DISTINCT FROM c.idsoc
                        AND s2.isheritier = c.isheritier
                        AND (upper(s2.currency) = c.devise OR s2.currency IS NULL)
                        AND s2.date_closingperiod <= per.datemax
         GROUP BY 1, 2, 3, 4
    ),
    -- ... it counts the payments made since that balance ...
    paidout AS (
        SELECT b.idad, b.idsoc, b.devise, b.isheritier, sum(pa.amount) AS totpayments
          FROM bal b
          JOIN payments pa ON pa.idad = b.idad AND pa.idsociete IS NOT DISTINCT FROM b.idsoc
                          AND pa.isheritier = b.isheritier
                          AND pa.dateinperiod > COALESCE(b.date_closingperiod, DATE '1899-12-30')
                          AND pa.dateinperiod <= per.datemax
                          AND (upper(pa.currency) = b.devise OR pa.currency IS NULL)
         GROUP BY 1, 2, 3, 4
    ),
    -- ... and the credits of the period: own ones on the holder's own
    -- statement, those of the deceased he inherits (weighted) on his heir
    -- statement.
    credits AS (
        SELECT c.idad, c.idsoc, c.devise, c.isheritier,
               sum(cr.montant::numeric * cr.h)
                 FILTER (WHERE NOT COALESCE(cr.isnet, false) AND COALESCE(cr.idcredextype, 0) < 1000
                           AND COALESCE(cr.idcredextype, 0) <> 2) AS credex,
               sum(cr.montant::numeric * cr.h)
                 FILTER (WHERE NOT COALESCE(cr.isnet, false) AND cr.idcredextype = 2) AS credexmaster,
               sum(cr.montant::numeric * cr.h) FILTER (WHERE COALESCE(cr.isnet, false)) AS avances
          FROM cand c
          JOIN (SELECT ce.idad, false AS isheritier, ce.montant, 1::numeric AS h, ce.idcredextype, ce.isnet,
                       ce.currency, ce.idsociete, ce.datecredit
                  FROM creditsex ce
                UNION ALL
                SELECT dl.idadalive, true, ce.montant, COALESCE(dl.share, 0)::numeric / 100, ce.idcredextype,
                       ce.isnet, ce.currency, ce.idsociete, ce.datecredit
                  FROM creditsex ce JOIN deceasedadlinks dl ON dl.idaddeceased = ce.idad) cr
            ON cr.idad = c.idad AND cr.isheritier = c.isheritier AND cr.idsociete IS NOT DISTINCT FROM c.idsoc
           AND cr.datecredit BETWEEN per.datemin AND per.datemax
           AND (upper(cr.currency) = c.devise OR cr.currency IS NULL)
         GROUP BY 1, 2, 3, 4
    ),
    -- Heirs pay no social charges on what they inherit when every link
    -- makes them heirs.
    notheirs AS (
        SELECT dl.idadalive AS idad FROM deceasedadlinks dl WHERE NOT COALESCE(dl.is_heir, true)
         GROUP BY 1
    ),
    amounts AS (
        SELECT c.*,
               COALESCE(rs.droits, 0) AS droits, COALESCE(rs.droitsdep, 0) AS droitsdep,
               COALESCE(rs.droitsdrm, 0) AS droitsdrm, COALESCE(rs.droitsmaster, 0) AS droitsmaster,
               COALESCE(rs.collectepondere, 0) AS collectepondere, COALESCE(rs.collecte, 0) AS collecte,
               bal.date_closingperiod AS baldate,
               COALESCE(bal.newbalance, 0)::numeric AS newbalance,
               COALESCE(bal.postponed_gross_master, 0)::numeric AS postponed_gross_master,
               COALESCE(bal.laststatementnet, 0)::numeric AS laststatementnet,
               COALESCE(bal.grossamountearnedexternally, 0)::numeric AS outside,
               cl.date_closingperiod,
               COALESCE(po.totpayments, 0)::numeric AS totpayments,
               COALESCE(cr.credex, 0) AS credex, COALESCE(cr.credexmaster, 0) AS credexmaster,
               COALESCE(cr.avances, 0) AS avances,
               (c.isheritier AND nh.idad IS NULL) AS cotisationsheritier
          FROM cand c
          LEFT JOIN ze_rights rs ON rs.idad = c.idad AND rs.idsoc IS NOT DISTINCT FROM c.idsoc
                                AND rs.devise IS NOT DISTINCT FROM c.devise AND rs.isheritier = c.isheritier
          LEFT JOIN bal ON bal.idad = c.idad AND bal.idsoc IS NOT DISTINCT FROM c.idsoc
                       AND bal.devise IS NOT DISTINCT FROM c.devise AND bal.isheritier = c.isheritier
          LEFT JOIN closed cl ON cl.idad = c.idad AND cl.idsoc IS NOT DISTINCT FROM c.idsoc
                             AND cl.devise IS NOT DISTINCT FROM c.devise AND cl.isheritier = c.isheritier
          LEFT JOIN paidout po ON po.idad = c.idad AND po.idsoc IS NOT DISTINCT FROM c.idsoc
                              AND po.devise IS NOT DISTINCT FROM c.devise AND po.isheritier = c.isheritier
          LEFT JOIN credits cr ON cr.idad = c.idad AND cr.idsoc IS NOT DISTINCT FROM c.idsoc
                              AND cr.devise IS NOT DISTINCT FROM c.devise AND cr.isheritier = c.isheritier
          LEFT JOIN notheirs nh ON nh.idad = c.idad
    ),
    dues AS (
        SELECT am.*,
               arrondis(am.newbalance + am.droits + am.credex) AS montantdu,
               arrondis(am.postponed_gross_master + am.droitsmaster + am.credexmaster) AS montantdumaster,
               arrondis(am.laststatementnet - am.totpayments) AS openingbalance
          FROM amounts am
    ),
    kept AS (
        SELECT d.*,
               (d.montantdu = 0 AND d.montantdumaster = 0 AND arrondis(d.avances) = 0 AND d.openingbalance = 0) AS iszero
          FROM dues d
    ),
    chosen AS (
        SELECT k.* FROM kept k
         WHERE CASE v_dodaz WHEN 1 THEN k.iszero
                            WHEN 2 THEN true
                            ELSE NOT k.iszero OR k.forced END
    ),
    net AS (
        SELECT ch.*, n.*
          FROM chosen ch
          CROSS JOIN LATERAL calculate_net(ch.idad, ch.idsoc, ch.montantdu::double precision,
                                           ch.droitsdep::double precision, ch.droitsdrm::double precision,
                                           ch.montantdumaster::double precision, ch.outside::double precision,
                                           ch.cotisationsheritier) n
    ),
    described AS (
        SELECT n.*,
               COALESCE(ann.fullname, n.adnom, '') AS nomad,
               COALESCE(so.nom, '') AS nomsociete, so.idrealm, cl.name AS clientname,
               COALESCE(ann.iscompany, false) AS iscompany, COALESCE(ann.wantsenglish, false) AS wantsenglish,
               COALESCE(ann.email, '') AS email, COALESCE(trim(ann.email), '') <> '' AS hasemail,
               COALESCE(ann.disablenotifications, false) AS disablenotifications,
               COALESCE(n.idannuaire_main,
                        (SELECT min(la.idannuaire) FROM liensacteursannuaire la WHERE la.idacteur = n.idad AND la.ismain),
                        (SELECT min(la.idannuaire) FROM liensacteursannuaire la WHERE la.idacteur = n.idad)) AS idannuaire,
               COALESCE((SELECT '{' || string_agg(la.idannuaire::text, ',' ORDER BY la.idannuaire) || '}'
                           FROM liensacteursannuaire la WHERE la.idacteur = n.idad), '{}') AS idannuaires,
               COALESCE((SELECT '{' || string_agg(la.idannuaire::text, ',' ORDER BY la.idannuaire) || '}'
                           FROM liensacteursannuaire la WHERE la.idacteur = so.idactorsolorealm), '{}') AS idannuaires2
          FROM net n
          LEFT JOIN annuaire ann ON ann.idannuaire = n.idannuaire_main
          LEFT JOIN societes so ON so.idsociete = n.idsoc
          LEFT JOIN clients cl ON cl.idclient = n.idclient
    ),
    paid AS (
        SELECT ds.*,
               CASE WHEN NOT ds.isgroup AND ds.payable
                         AND ds.openingbalance + arrondis(ds.avances) + ds.netpayable::numeric > 0
                         AND ds.openingbalance + arrondis(ds.avances) + ds.netpayable::numeric >= ds.paymentthreshold::numeric
                         AND ds.montantdu + ds.montantdumaster >= 0
                    THEN ds.openingbalance + arrondis(ds.avances) + ds.netpayable::numeric ELSE 0 END AS x_apayer
          FROM described ds
    )
    SELECT row_number() OVER (ORDER BY p.nomsociete, p.clientname NULLS FIRST, p.nomad, p.idad, p.isheritier, p.devise),
           p.idad, p.nomad, p.idsoc, p.nomsociete, p.idclient, COALESCE(p.clientname, ''), COALESCE(p.devise, ''),
           p.isgroup, p.isheritier, p.cotisationsheritier, p.email, p.hasemail, p.iscompany, p.wantsenglish,
           p.disablenotifications, p.idrealm, p.idannuaire, p.idannuaires, p.idannuaires2, p.date_closingperiod,
           p.newbalance, p.laststatementnet, p.totpayments, p.postponed_gross_master, p.collecte, p.collectepondere,
           p.droits, p.droitsdep, p.droitsdrm, p.droitsmaster, arrondis(p.credex), p.witholdingtaxdep,
           p.witholdingtaxdrm, p.witholdingtaxrest, p.assiettewtdep, p.assiettewtdrm, p.assiettewtrest,
           p.montantdu, p.montantdumaster, arrondis(p.avances), p.tvaplus, p.tvamoins, p.agessa, p.csgi, p.csgni,
           p.rds, p.formpro, p.vieillesse, p.csgimaster, p.csgnimaster, p.rdsmaster, p.pusmaster,
           p.paymentthreshold, p.deductions, p.netpayable,
           CASE WHEN p.isgroup THEN 0 ELSE p.x_apayer END,
           CASE WHEN p.isgroup OR p.x_apayer <> 0 THEN 0 ELSE p.montantdu + p.montantdumaster END,
           p.openingbalance, p.payable AND NOT p.isgroup, calc.idcalc
      FROM paid p;
END
$est$;

-- The payout check of each line of a run: what its shares pay back (T, in
-- percent of the amount, bases applied), the amount E = |line × rate| and
-- the amount in error e. Rates from the work or an agreement must make
-- 100 %; default rates only may not exceed it (the publisher keeps the
-- rest); a line without share is wholly in error. src_d and src_q name the
-- line and share tables read (the published run or the session's
-- single-work run); the result goes to the session table zv_check, with
-- only the lines in error when errors_only (for a whole run, only those
-- whose amount in error is above 0: the works' check has no use for the
-- others, and writing a million lines aside costs more than the check).
DO $drop$
BEGIN
    IF to_regprocedure(format('%I.zel_checklines(text, text, integer)', zel_schema())) IS NOT NULL THEN
        EXECUTE format('DROP FUNCTION %I.zel_checklines(text, text, integer)', zel_schema());
    END IF;
END
$drop$;
CREATE OR REPLACE FUNCTION zel_checklines(src_d text, src_q text, p_idoeu integer, errors_only boolean)
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
    cur_monnaie text;
    multi boolean;
BEGIN
    SELECT upper(trim(c.monnaie)), COALESCE(c.multidevise, false) INTO cur_monnaie, multi FROM config c LIMIT 1;
    PERFORM zel_droptemp('zv_check');
    IF errors_only AND p_idoeu IS NULL THEN
        -- The works' check first keeps the lines that may have an amount in
        -- error, from a sum of their shares in double precision: one pass,
        -- without the cost of an exact decimal product for every share of the
        -- run. That sum is within a millionth of the exact total for any line
        -- with at most 1,000 shares adding up (in absolute value) to less
        -- than 1,000,000 %, so a line more than 0.0001 away from 100 % is
        -- always more than 0.00005 away in it; other lines are all kept.
        -- Lines paid by default rates only and below 100 % are left out: the
        -- publisher keeps the rest, their amount in error is 0 and the works'
        -- check never shows them. The check below then computes the kept
        -- lines exactly, as for a single work.
        PERFORM zel_droptemp('zv_lines');
        EXECUTE format($q$
            CREATE TEMP TABLE zv_lines ON COMMIT DROP AS
            SELECT d.idzdroits
              FROM %s d
              LEFT JOIN (SELECT q.idzdroits, sum(q.selectedqp * q.baseredevance / 100) AS total,
                                sum(abs(q.selectedqp * q.baseredevance / 100)) AS size, count(*) AS nshares,
                                bool_and(q.niveau = 'D') AS bydefault
                           FROM %s q
                          GROUP BY q.idzdroits) t ON t.idzdroits = d.idzdroits
             WHERE t.idzdroits IS NULL OR t.total IS NULL OR t.size > 1000000 OR t.nshares > 1000
                OR (abs(t.total - 100) > 0.00005 AND (t.total > 100 OR t.bydefault IS NOT TRUE))$q$, src_d, src_q);
        ANALYZE pg_temp.zv_lines;
        src_d := format('(SELECT d.* FROM %s d JOIN pg_temp.zv_lines z ON z.idzdroits = d.idzdroits)', src_d);
        src_q := format('(SELECT q.* FROM %s q JOIN pg_temp.zv_lines z ON z.idzdroits = q.idzdroits)', src_q);
    END IF;
    -- The callers pass fixed table names, already quoted.
    EXECUTE format($q$
        CREATE TEMP TABLE zv_check ON COMMIT DROP AS
        SELECT x.*,
               CASE WHEN x.nshares = 0 THEN x.e_amount
                    WHEN abs(x.total - 100) <= 0.0001 THEN 0
                    WHEN x.niveau = 'D' THEN x.e_amount * greatest(0, x.total - 100) / 100
                    ELSE x.e_amount * abs(x.total - 100) / 100 END AS err
          FROM (SELECT d.idzdroits, d.idright, d.idoeu, d.typedroits, d.date_paid, d.accountcode,
                       abs(d.montant::numeric * CASE WHEN $2 THEN 1 ELSE COALESCE(p.taux, 1)::numeric END) AS e_amount,
                       COALESCE(t.total, 0) AS total, t.niveau, COALESCE(t.nshares, 0) AS nshares
                  FROM %s d
                  LEFT JOIN parites p ON NOT $2 AND upper(p.code) = upper(left(d.devise, 4)) AND upper(p.codedest) = $1
                  LEFT JOIN (SELECT q.idzdroits, sum(q.selectedqp::numeric * q.baseredevance::numeric / 100) AS total,
                                    min(q.niveau) AS niveau, count(*) AS nshares
                               FROM %s q WHERE $3 IS NULL OR q.idoeu = $3
                              GROUP BY q.idzdroits) t ON t.idzdroits = d.idzdroits
                 WHERE $3 IS NULL OR d.idoeu = $3) x
         WHERE NOT $4 OR (x.nshares = 0 OR abs(x.total - 100) > 0.0001)$q$, src_d, src_q)
    USING cur_monnaie, multi, p_idoeu, errors_only;
END
$$;

-- The works whose lines pay back more or less than they should, from the
-- published run, into the session's own verifs.
CREATE OR REPLACE FUNCTION calculeverifs(includesoc boolean, includeimport boolean, seuil numeric)
RETURNS void
LANGUAGE plpgsql
SET search_path = public
SET jit = off
SET work_mem = '64MB'
AS $ver$
DECLARE
    bysoc boolean := COALESCE($1, true);
    byimport boolean := COALESCE($2, false);
    threshold numeric := COALESCE($3, 0);
BEGIN
    PERFORM set_config('search_path', format('%I, public', zel_schema()), true);
    PERFORM zel_sessiontable('verifs');
    PERFORM zel_checklines(format('%I.zdroits', zel_schema()), format('%I.zquoteparts', zel_schema()), NULL, true);
    INSERT INTO pg_temp.verifs (titrelong, cocv, idoeu, idimport, tiers, accountcode, accountname, authors,
                nomsociete, idsocori, substatement, montanterreur, minpcterr, maxpcterr, idrights)
    SELECT left(o.titrelong, 80), left(o.cocv, 10), x.idoeu, x.idimport, left(tp.nom, 50),
           x.accountcode, x.accountname, o.nomauteurs, left(so.nom, 60), x.idsocori,
           (SELECT string_agg(DISTINCT m, ', ' ORDER BY m) FROM (
               SELECT 'SSD ' || q.ssd AS m FROM zquoteparts q
                WHERE q.idoeu = x.idoeu AND NULLIF(trim(q.ssd), '') IS NOT NULL
               UNION
               SELECT 'SSR ' || q.ssr FROM zquoteparts q
                WHERE q.idoeu = x.idoeu AND NULLIF(trim(q.ssr), '') IS NOT NULL) ms),
           x.montanterreur, x.minpct, x.maxpct, x.idrights
      FROM (
        SELECT c.idoeu,
               CASE WHEN byimport THEN r.idimport END AS idimport,
               CASE WHEN bysoc THEN o.idsociete END AS idsocori,
               min(c.accountcode) AS accountcode, min(r.accountname) AS accountname,
               arrondis4(sum(c.err)) AS montanterreur,
               min(c.total) AS minpct, max(c.total) AS maxpct,
               '{' || string_agg(DISTINCT c.idright::text, ',') || '}' AS idrights
          FROM zv_check c
          LEFT JOIN rights r ON r.idright = c.idright
          LEFT JOIN oeu o ON o.idoeu = c.idoeu
         WHERE c.err > 0 AND (c.nshares = 0 OR abs(c.total - 100) > 0.0001)
         GROUP BY 1, 2, 3
      ) x
      LEFT JOIN oeu o ON o.idoeu = x.idoeu
      LEFT JOIN imports im ON im.idimport = x.idimport
      LEFT JOIN thirdparty tp ON tp.idthirdparty = im.idthirdparty
      LEFT JOIN societes so ON so.idsociete = x.idsocori
     WHERE x.montanterreur > threshold;
END
$ver$;

-- The detailed check of one work, share by share, into the session's own
-- verifsdetails: from the session's single-work run when it was made for this
-- work (then forgotten), else from the published run.
CREATE OR REPLACE FUNCTION calculeverifsdetails(idoeu integer, includesoc boolean, includeimport boolean, seuil numeric)
RETURNS SETOF integer
LANGUAGE plpgsql
SET search_path = public
SET jit = off
AS $det$
DECLARE
    v_idoeu integer := $1;
    bysoc boolean := COALESCE($2, true);
    threshold numeric := $4;
    sch text := zel_schema();
BEGIN
    PERFORM set_config('search_path', format('%I, public', sch), true);
    PERFORM zel_sessiontable('verifsdetails');
    PERFORM zel_droptemp('zv_q');
    IF current_setting('myvars.workrun', true) = v_idoeu::text
       AND to_regclass('pg_temp.zdroits_oeuvre') IS NOT NULL THEN
        PERFORM zel_checklines('pg_temp.zdroits_oeuvre', 'pg_temp.zquoteparts_oeuvre', v_idoeu, false);
        CREATE TEMP TABLE zv_q ON COMMIT DROP AS
            SELECT * FROM pg_temp.zquoteparts_oeuvre q WHERE q.idoeu = v_idoeu;
        PERFORM set_config('myvars.workrun', '', false);
    ELSE
        PERFORM zel_checklines(format('%I.zdroits', sch), format('%I.zquoteparts', sch), v_idoeu, false);
        CREATE TEMP TABLE zv_q ON COMMIT DROP AS
            SELECT * FROM zquoteparts q WHERE q.idoeu = v_idoeu;
    END IF;

    INSERT INTO pg_temp.verifsdetails (titrelong, cocv, idright, idzdroits, date_paid, montant, err, pct,
                selectedqp, baseredevance, finalqp, reversement, revtot, erreur, diag, comesfrom,
                conditionname, idroy, nom, nomadreel, numrepart, tagname, code, nomsociete, idsocori,
                substatement)
    SELECT o.titrelong, o.cocv, c.idright, c.idzdroits, c.date_paid, c.e_amount,
           c.err > 0 AND (c.nshares = 0 OR abs(c.total - 100) > 0.0001),
           c.total, q.selectedqp, q.baseredevance, q.selectedqp * q.baseredevance / 100,
           arrondis4(c.e_amount * (q.selectedqp * q.baseredevance / 100)::numeric / 100),
           arrondis4(c.e_amount * c.total / 100),
           CASE WHEN row_number() OVER (PARTITION BY c.idzdroits ORDER BY q.idroyalty, q.idad) = 1
                THEN arrondis4(c.err) ELSE 0 END,
           CASE WHEN c.nshares = 0 THEN 'Aucun taux de royalties'
                WHEN c.total - 100 > 0.0001 THEN format('Total %s %% (> 100 %%)', arrondis(c.total))
                WHEN 100 - c.total > 0.0001 THEN format('Total %s %% (< 100 %%)', arrondis(c.total))
                ELSE 'OK' END,
           CASE q.niveau WHEN 'O' THEN 'Œuvre' WHEN 'C' THEN 'Contrat ' || COALESCE(ag.libelle, '')
                         WHEN 'D' THEN 'Défaut' END
             || CASE WHEN ra.idad IS DISTINCT FROM q.idadregle AND q.idroyalty IS NOT NULL THEN ' (partage)' ELSE '' END,
           dc.name, q.idroyalty, ah.nom, ar.nom, r.sacem_numrepart,
           (SELECT string_agg(t.name, ', ' ORDER BY t.name) FROM taglinks tl JOIN tags t ON t.idtag = tl.idtag
             WHERE tl.idoeu = c.idoeu),
           tor.code,
           CASE WHEN bysoc THEN so.nom END, CASE WHEN bysoc THEN o.idsociete END,
           NULLIF(concat_ws(', ', 'SSD ' || NULLIF(trim(q.ssd), ''), 'SSR ' || NULLIF(trim(q.ssr), '')), '')
      FROM zv_check c
      LEFT JOIN zv_q q ON q.idzdroits = c.idzdroits
      LEFT JOIN oeu o ON o.idoeu = c.idoeu
      LEFT JOIN rights r ON r.idright = c.idright
      LEFT JOIN royaltiesad ra ON ra.idroyalty = q.idroyalty
      LEFT JOIN agreements ag ON ag.idagreement = q.idagreement
      LEFT JOIN dynconditions dc ON dc.iddyncondition = q.iddyncondition
      LEFT JOIN ad ah ON ah.idad = q.idad
      LEFT JOIN ad ar ON ar.idad = q.idadregle
      LEFT JOIN typesofrights tor ON tor.idtypeofright = c.typedroits
      LEFT JOIN societes so ON so.idsociete = q.idsoc
     WHERE threshold IS NULL OR c.err > threshold;
    RETURN;
END
$det$;

-- Why the session's statement list no longer matches the published results
-- of the period the window has chosen (NULL while it does): results of
-- another period, lines moved since the computation, another computation,
-- or no list at all. Payment, closing and exporting ask it first, with the
-- chosen period's dates: picking another period reads no list again, and
-- the list on screen must not be paid or closed under that period's dates.
DO $drop$
BEGIN
    IF to_regprocedure(format('%I.zel_resultsoutdated()', zel_schema())) IS NOT NULL THEN
        EXECUTE format('DROP FUNCTION %I.zel_resultsoutdated()', zel_schema());
    END IF;
END
$drop$;
CREATE OR REPLACE FUNCTION zel_resultsoutdated(p_datemin date, p_datemax date)
RETURNS text
LANGUAGE plpgsql
SET search_path = public
AS $ro$
DECLARE
    calc record;
    est bigint;
BEGIN
    PERFORM set_config('search_path', format('%I, public', zel_schema()), true);
    SELECT * INTO calc FROM zcalcinfo ORDER BY idcalc DESC LIMIT 1;
    IF calc.idcalc IS NULL THEN
        RETURN 'Aucun calcul de la période : lancez le calcul';
    END IF;
    IF calc.datemin IS DISTINCT FROM p_datemin OR calc.datemax IS DISTINCT FROM p_datemax THEN
        RETURN format('Les résultats calculés sont ceux du %s au %s, pas ceux de la période choisie : calculez la période choisie (ou revenez à la période calculée)',
                      COALESCE(to_char(calc.datemin, 'DD/MM/YYYY'), '…'), COALESCE(to_char(calc.datemax, 'DD/MM/YYYY'), '…'));
    END IF;
    IF calc.outdated IS NOT NULL THEN
        RETURN format('Des lignes de droits ont été reportées à une autre date depuis le calcul (%s) : relancez le calcul de la période',
                      to_char(calc.outdated, 'DD/MM/YYYY HH24:MI'));
    END IF;
    IF to_regclass('pg_temp.estimation') IS NULL THEN
        RETURN 'Les résultats du calcul ont changé depuis l''estimation : rechargez';
    END IF;
    SELECT min(e.idcalc) INTO est FROM pg_temp.estimation e;
    IF est IS NOT NULL AND est IS DISTINCT FROM calc.idcalc THEN
        RETURN 'Les résultats du calcul ont changé depuis l''estimation : rechargez';
    END IF;
    RETURN NULL;
END
$ro$;

-- The windows pass their thresholds as floating-point numbers.
CREATE OR REPLACE FUNCTION calculeverifs(includesoc boolean, includeimport boolean, seuil double precision)
RETURNS void
LANGUAGE sql
AS $$ SELECT calculeverifs($1, $2, $3::numeric) $$;

CREATE OR REPLACE FUNCTION calculeverifsdetails(idoeu integer, includesoc boolean, includeimport boolean, seuil double precision)
RETURNS SETOF integer
LANGUAGE sql
AS $$ SELECT * FROM calculeverifsdetails($1, $2, $3, $4::numeric) $$;
