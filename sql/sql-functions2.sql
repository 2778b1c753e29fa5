-- Server functions called by the program (second part, loaded once the schema
-- is up to date). Every definition is a CREATE OR REPLACE.

-- The works that the condition of a dynamic group selects. A condition is one
-- keyword, upper or lower case, blanks ignored; <ids> is a comma-separated
-- list of numbers:
--   IDAD=<ids>           works of these rights holders: in their copyright
--                        lines or in the royalty rates of the work
--   IDADCOPYRIGHT=<ids>  works in whose copyright lines they appear
--     either may end with &ROLE=E (as original publisher), &ROLE=SE (as
--     sub-publisher) or &ROLE=ADM (as administrator): copyright lines of that
--     role only
--   IDSOC=<ids>          works of these companies of the publisher
--   ALL                  every work
--   DISQUE=<ids>         works on these discs
--   DONOTEXPORT          works kept out of the catalogue exports
--   IDIMPORT=<ids>       works created by these imports or matched by their
--                        royalty lines
--   IDEXPORT=<ids>       works of these catalogue exports
--   IDTAGGRP=<ids>       works of the groups carrying these group tags (the
--                        group being rebuilt, exclude_group, excepted)
--   TAG=<ids>            works carrying these work tags
-- An empty condition selects nothing; any other text is refused with an error
-- that quotes it.
CREATE OR REPLACE FUNCTION dynamicgroupworks(condition text, exclude_group integer DEFAULT NULL)
RETURNS SETOF integer
LANGUAGE plpgsql STABLE
AS $$
DECLARE
    cond text := upper(regexp_replace(COALESCE(condition, ''), '\s', '', 'g'));
    parts text[];
    v_keyword text;
    v_role text;
    v_ids integer[];
BEGIN
    IF cond = '' THEN
        RETURN;
    END IF;
    parts := regexp_match(cond, '^([A-Z]+)(?:=([0-9]+(?:,[0-9]+)*))?(?:&ROLE=(E|SE|ADM))?$');
    IF parts IS NULL
       OR (parts[1] IN ('ALL', 'DONOTEXPORT')) <> (parts[2] IS NULL)
       OR (parts[3] IS NOT NULL AND parts[1] NOT IN ('IDAD', 'IDADCOPYRIGHT'))
       OR parts[1] NOT IN ('IDAD', 'IDADCOPYRIGHT', 'IDSOC', 'ALL', 'DISQUE', 'DONOTEXPORT',
                           'IDIMPORT', 'IDEXPORT', 'IDTAGGRP', 'TAG') THEN
        RAISE EXCEPTION 'Condition de groupe dynamique invalide : %', condition
              USING ERRCODE = 'invalid_parameter_value';
    END IF;
    v_keyword := parts[1];
    v_role := parts[3];
    BEGIN
        v_ids := string_to_array(parts[2], ',')::integer[];
    EXCEPTION WHEN numeric_value_out_of_range THEN
        RAISE EXCEPTION 'Condition de groupe dynamique invalide : %', condition
              USING ERRCODE = 'invalid_parameter_value';
    END;

    RETURN QUERY
    SELECT o.idoeu
      FROM oeu o
     WHERE CASE v_keyword
           WHEN 'IDAD' THEN
                EXISTS (SELECT 1 FROM copyrightad ca
                         WHERE ca.idoeu = o.idoeu AND ca.idad = ANY (v_ids)
                           AND (v_role IS NULL OR upper(ca.role) = v_role))
             OR (v_role IS NULL AND EXISTS (SELECT 1 FROM royaltiesad ra
                                             WHERE ra.idoeu = o.idoeu AND ra.idad = ANY (v_ids)))
           WHEN 'IDADCOPYRIGHT' THEN
                EXISTS (SELECT 1 FROM copyrightad ca
                         WHERE ca.idoeu = o.idoeu AND ca.idad = ANY (v_ids)
                           AND (v_role IS NULL OR upper(ca.role) = v_role))
           WHEN 'IDSOC' THEN o.idsociete = ANY (v_ids)
           WHEN 'ALL' THEN true
           WHEN 'DISQUE' THEN
                EXISTS (SELECT 1 FROM doeu d WHERE d.idoeu = o.idoeu AND d.id_disque = ANY (v_ids))
           WHEN 'DONOTEXPORT' THEN COALESCE(o.donotexport, false)
           WHEN 'IDIMPORT' THEN
                o.idimport = ANY (v_ids)
             OR EXISTS (SELECT 1 FROM rights r WHERE r.idoeu = o.idoeu AND r.idimport = ANY (v_ids))
           WHEN 'IDEXPORT' THEN
                EXISTS (SELECT 1 FROM exports_oeuvres eo
                         WHERE eo.idoeu = o.idoeu AND eo.idexport = ANY (v_ids))
           WHEN 'IDTAGGRP' THEN
                EXISTS (SELECT 1 FROM taglinks tl JOIN oegroupes og ON og.idgroupe = tl.idgroupe
                         WHERE og.idoeu = o.idoeu AND tl.idtag = ANY (v_ids)
                           AND og.idgroupe IS DISTINCT FROM exclude_group)
           WHEN 'TAG' THEN
                EXISTS (SELECT 1 FROM taglinks tl WHERE tl.idoeu = o.idoeu AND tl.idtag = ANY (v_ids))
           END
     ORDER BY o.idoeu;
END
$$;

-- Refills the works of one group from its dynamic condition and returns them.
-- With p_replace (how the program always calls it) works that no longer meet
-- the condition leave the group; without it works are only added. A group
-- without condition is an ordinary group: its works are left as they are.
CREATE OR REPLACE FUNCTION rebuilddynamicgroup(p_idgroupe integer, p_replace boolean DEFAULT true)
RETURNS SETOF integer
LANGUAGE plpgsql
AS $$
DECLARE
    cond text;
BEGIN
    SELECT g.dynamiccondition INTO cond FROM groupes g WHERE g.idgroupe = p_idgroupe;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Le groupe % n''existe pas', p_idgroupe USING ERRCODE = 'no_data_found';
    END IF;
    IF NULLIF(btrim(cond), '') IS NOT NULL THEN
        WITH wanted AS MATERIALIZED (
                SELECT w AS idoeu FROM dynamicgroupworks(cond, p_idgroupe) AS w),
             gone AS (
                DELETE FROM oegroupes og
                 WHERE og.idgroupe = p_idgroupe AND COALESCE(p_replace, true)
                   AND NOT EXISTS (SELECT 1 FROM wanted WHERE wanted.idoeu = og.idoeu))
        INSERT INTO oegroupes (idoeu, idgroupe)
        SELECT wanted.idoeu, p_idgroupe FROM wanted
        ON CONFLICT DO NOTHING;
    END IF;
    RETURN QUERY SELECT og.idoeu FROM oegroupes og WHERE og.idgroupe = p_idgroupe ORDER BY og.idoeu;
END
$$;

-- Refills every dynamic group; returns the ids of the groups rebuilt.
CREATE OR REPLACE FUNCTION rebuildalldynamicgroups()
RETURNS SETOF integer
LANGUAGE plpgsql
AS $$
DECLARE
    g integer;
BEGIN
    FOR g IN SELECT idgroupe FROM groupes
              WHERE NULLIF(btrim(dynamiccondition), '') IS NOT NULL
              ORDER BY idgroupe
    LOOP
        PERFORM rebuilddynamicgroup(g, true);
        RETURN NEXT g;
    END LOOP;
END
$$;
