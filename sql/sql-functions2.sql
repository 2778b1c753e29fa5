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

-- ---------------------------------------------------------------- dynamic conditions
-- A dynamic condition (dynconditions) is a set of clauses (dyncondfields) on
-- the fields of a rights line; docs/dynamic-conditions.md gives the whole
-- syntax. The clauses are texts typed by users, so nothing of them is pasted
-- into the statement: field and table names must be columns and tables of the
-- catalogue and are quoted, the operator is mapped from a fixed list, and each
-- value becomes a quoted literal cast to the column's type.

-- A value of a clause as a literal of the column's type ('12'::integer), ready
-- for a statement; NULL when the text does not read as that type. Texts are
-- taken as they are; other values lose their surrounding blanks; dates and
-- times must be written yyyy-mm-dd[ hh:mm[:ss]], the form that reads the same
-- whatever the session's DateStyle.
CREATE OR REPLACE FUNCTION zel_dyncond_literal(val text, typ regtype)
RETURNS text
LANGUAGE plpgsql STABLE
AS $$
DECLARE
    v text;
BEGIN
    IF val IS NULL THEN
        RETURN NULL;
    END IF;
    IF (SELECT t.typcategory FROM pg_type t WHERE t.oid = typ) = 'S' THEN
        RETURN format('%L::%s', val, typ);
    END IF;
    v := btrim(val, E' \t\r\n');
    IF typ = 'date'::regtype AND v !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' THEN
        RETURN NULL;
    END IF;
    IF typ IN ('timestamp'::regtype, 'timestamptz'::regtype)
       AND v !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}([ T][0-9]{2}:[0-9]{2}(:[0-9]{2}([.][0-9]+)?)?)?$' THEN
        RETURN NULL;
    END IF;
    BEGIN
        EXECUTE format('SELECT %L::%s', v, typ);
    EXCEPTION WHEN data_exception THEN
        RETURN NULL;
    END;
    RETURN format('%L::%s', v, typ);
END
$$;

-- The items of the list of an IN or NOT IN clause. Items are separated by
-- commas and lose the blanks around them; empty items are skipped. An item
-- may be written between single quotes: it is then taken exactly as written
-- between them, a comma included, with '' standing for one quote. NULL when a
-- quote is left open or something other than a comma follows a closing quote.
CREATE OR REPLACE FUNCTION zel_dyncond_list(list text)
RETURNS text[]
LANGUAGE plpgsql IMMUTABLE
AS $$
DECLARE
    items text[] := '{}';
    n integer := COALESCE(length(list), 0);
    i integer := 1;
    j integer;
    ch text;
    item text;
BEGIN
    WHILE i <= n LOOP
        WHILE i <= n AND substr(list, i, 1) ~ '\s' LOOP
            i := i + 1;
        END LOOP;
        IF i <= n AND substr(list, i, 1) = '''' THEN
            item := '';
            i := i + 1;
            LOOP
                IF i > n THEN
                    RETURN NULL;
                END IF;
                ch := substr(list, i, 1);
                IF ch <> '''' THEN
                    item := item || ch;
                    i := i + 1;
                ELSIF substr(list, i + 1, 1) = '''' THEN
                    item := item || '''';
                    i := i + 2;
                ELSE
                    i := i + 1;
                    EXIT;
                END IF;
            END LOOP;
            WHILE i <= n AND substr(list, i, 1) ~ '\s' LOOP
                i := i + 1;
            END LOOP;
            IF i <= n AND substr(list, i, 1) <> ',' THEN
                RETURN NULL;
            END IF;
            items := items || item;
        ELSE
            j := strpos(substr(list, i), ',');
            IF j = 0 THEN
                item := substr(list, i);
                i := n + 1;
            ELSE
                item := substr(list, i, j - 1);
                i := i + j - 1;
            END IF;
            item := regexp_replace(item, '^\s+|\s+$', '', 'g');
            IF item <> '' THEN
                items := items || item;
            END IF;
        END IF;
        i := i + 1; -- past the comma
    END LOOP;
    RETURN items;
END
$$;

-- The keys (idright) of the rights lines that satisfy the condition: of table
-- rights when tablename is NULL, of the session's temporary table tmpdd (the
-- lines of a rights import, a copy of rights) when it is 'tmpdd'. p2 and p3
-- are not used; callers pass NULL. Clauses on one field are joined by OR,
-- clauses on different fields by AND; a condition without clauses selects
-- every line. The whole condition runs as one statement. A clause that cannot
-- be read raises an error naming the condition and the clause, before any
-- line is read.
CREATE OR REPLACE FUNCTION dynamiccondition_byid(iddyncondition bigint, p2 text, p3 text, tablename text)
RETURNS TABLE (id integer)
LANGUAGE plpgsql STABLE
AS $$
DECLARE
    sch text := zel_schema();
    cond record;
    f record;
    lbl text;
    here text;
    linerel regclass;
    keycol constant name := 'idright';
    fld text;
    jtab text;
    jto text;
    jfrom text;
    joinrel regclass;
    col_name name;
    col_type regtype;
    col_text boolean;
    from_name name;
    from_type regtype;
    to_name name;
    to_type regtype;
    to_num smallint;
    expr text;
    sqlop text;
    pred text;
    lit1 text;
    lit2 text;
    nulllit text;
    swapped boolean;
    items text[];
    item text;
    lits text[];
    joinkey text;
    joinkeys text[] := '{}';
    joinsql text := '';
    needs_distinct boolean := false;
    k integer;
    groupkey text;
    groupkeys text[] := '{}';
    grouppreds text[] := '{}';
    wheresql text;
BEGIN
    SELECT d.iddyncondition, d.name, d.tablename, d.primarykey INTO cond
      FROM dynconditions d
     WHERE d.iddyncondition = dynamiccondition_byid.iddyncondition;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'La condition dynamique % n''existe pas', COALESCE(dynamiccondition_byid.iddyncondition::text, 'NULL')
              USING ERRCODE = 'no_data_found';
    END IF;
    lbl := format('Condition dynamique %s « %s »', cond.iddyncondition, COALESCE(cond.name, ''));

    -- These conditions select rights lines by their key; a row naming another
    -- table or key is not one of them.
    IF lower(btrim(COALESCE(cond.tablename, 'rights'))) <> 'rights'
       OR lower(btrim(COALESCE(cond.primarykey, 'idright'))) <> 'idright' THEN
        RAISE EXCEPTION '% : ce n''est pas une condition sur les lignes de droits (table « % », clé « % »)',
              lbl, cond.tablename, cond.primarykey
              USING ERRCODE = 'invalid_parameter_value';
    END IF;

    IF dynamiccondition_byid.tablename IS NULL THEN
        linerel := to_regclass(format('%I.%I', sch, 'rights'));
        IF linerel IS NULL THEN
            RAISE EXCEPTION '% : la table rights n''existe pas dans le schéma %', lbl, sch
                  USING ERRCODE = 'undefined_table';
        END IF;
    ELSIF dynamiccondition_byid.tablename = 'tmpdd' THEN
        -- Only the session's own temporary table, never a table of that name
        -- elsewhere on the search path.
        linerel := to_regclass('pg_temp.tmpdd');
        IF linerel IS NULL THEN
            RAISE EXCEPTION '% : la table temporaire tmpdd n''existe pas dans cette session', lbl
                  USING ERRCODE = 'undefined_table';
        END IF;
    ELSE
        RAISE EXCEPTION '% : table « % » refusée (NULL pour la table rights, ''tmpdd'' pour les lignes d''un import)',
              lbl, dynamiccondition_byid.tablename
              USING ERRCODE = 'invalid_parameter_value';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_attribute a
                    WHERE a.attrelid = linerel AND a.attname = keycol AND a.attnum > 0 AND NOT a.attisdropped) THEN
        RAISE EXCEPTION '% : la table % n''a pas de colonne idright', lbl, linerel
              USING ERRCODE = 'undefined_column';
    END IF;

    FOR f IN SELECT c.* FROM dyncondfields c
              WHERE c.iddyncondition = cond.iddyncondition
              ORDER BY c.iddyncondfield
    LOOP
        here := format('%s, clause %s', lbl, f.iddyncondfield);
        fld := lower(btrim(f.fieldname));
        jtab := lower(NULLIF(btrim(f.jointotable), ''));
        jto := lower(NULLIF(btrim(f.jointofield), ''));
        jfrom := lower(NULLIF(btrim(f.joinfield), ''));
        IF fld IS NULL OR fld = '' THEN
            RAISE EXCEPTION '% : aucun champ', here USING ERRCODE = 'invalid_parameter_value';
        END IF;
        -- The file name of the line's import, offered with the line's own fields.
        IF jtab IS NULL AND jto IS NULL AND jfrom IS NULL AND fld = 'imports.nomfic' THEN
            jtab := 'imports';
            jto := 'idimport';
            jfrom := 'idimport';
            fld := 'nomfic';
        END IF;
        IF (jtab IS NULL OR jto IS NULL OR jfrom IS NULL) AND COALESCE(jtab, jto, jfrom) IS NOT NULL THEN
            RAISE EXCEPTION '% : jointure incomplète (jointotable « % », jointofield « % », joinfield « % » vont ensemble)',
                  here, f.jointotable, f.jointofield, f.joinfield
                  USING ERRCODE = 'invalid_parameter_value';
        END IF;

        IF jtab IS NULL THEN
            SELECT a.attname, a.atttypid::regtype INTO col_name, col_type
              FROM pg_attribute a
             WHERE a.attrelid = linerel AND a.attname = fld AND a.attnum > 0 AND NOT a.attisdropped;
            IF col_name IS NULL THEN
                RAISE EXCEPTION '% : le champ « % » n''existe pas dans la table rights', here, f.fieldname
                      USING ERRCODE = 'undefined_column';
            END IF;
            expr := format('t.%I', col_name);
            groupkey := col_name;
        ELSE
            SELECT c.oid INTO joinrel
              FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
             WHERE n.nspname = sch AND c.relname = jtab AND c.relkind IN ('r', 'p', 'v', 'm');
            IF joinrel IS NULL THEN
                RAISE EXCEPTION '% : la table jointe « % » n''existe pas', here, f.jointotable
                      USING ERRCODE = 'undefined_table';
            END IF;
            SELECT a.attname, a.atttypid::regtype INTO from_name, from_type
              FROM pg_attribute a
             WHERE a.attrelid = linerel AND a.attname = jfrom AND a.attnum > 0 AND NOT a.attisdropped;
            IF from_name IS NULL THEN
                RAISE EXCEPTION '% : le champ de jointure « % » n''existe pas dans la table rights', here, f.joinfield
                      USING ERRCODE = 'undefined_column';
            END IF;
            SELECT a.attname, a.atttypid::regtype, a.attnum INTO to_name, to_type, to_num
              FROM pg_attribute a
             WHERE a.attrelid = joinrel AND a.attname = jto AND a.attnum > 0 AND NOT a.attisdropped;
            IF to_name IS NULL THEN
                RAISE EXCEPTION '% : le champ « % » n''existe pas dans la table %', here, f.jointofield, joinrel
                      USING ERRCODE = 'undefined_column';
            END IF;
            IF (SELECT t.typcategory FROM pg_type t WHERE t.oid = from_type)
               IS DISTINCT FROM (SELECT t.typcategory FROM pg_type t WHERE t.oid = to_type) THEN
                RAISE EXCEPTION '% : les champs de jointure « % » (%) et « %.% » (%) ne se comparent pas',
                      here, from_name, from_type, joinrel, to_name, to_type
                      USING ERRCODE = 'datatype_mismatch';
            END IF;
            SELECT a.attname, a.atttypid::regtype INTO col_name, col_type
              FROM pg_attribute a
             WHERE a.attrelid = joinrel AND a.attname = fld AND a.attnum > 0 AND NOT a.attisdropped;
            IF col_name IS NULL THEN
                RAISE EXCEPTION '% : le champ « % » n''existe pas dans la table %', here, f.fieldname, joinrel
                      USING ERRCODE = 'undefined_column';
            END IF;
            -- One join per joined table and pair of fields, whatever the number
            -- of clauses that read it.
            joinkey := format('%s|%s|%s', joinrel::oid, to_name, from_name);
            k := array_position(joinkeys, joinkey);
            IF k IS NULL THEN
                joinkeys := joinkeys || joinkey;
                k := cardinality(joinkeys);
                joinsql := joinsql || format(' LEFT JOIN %s j%s ON j%s.%I = t.%I', joinrel, k, k, to_name, from_name);
                -- A joined field that is not a key may find several rows for one
                -- line: the line is then returned once.
                IF NOT EXISTS (SELECT 1 FROM pg_index i
                                WHERE i.indrelid = joinrel AND i.indisunique AND i.indpred IS NULL
                                  AND i.indnatts = 1 AND i.indkey[0] = to_num) THEN
                    needs_distinct := true;
                END IF;
            END IF;
            expr := format('j%s.%I', k, col_name);
            groupkey := joinkey || '|' || col_name;
        END IF;
        col_text := (SELECT t.typcategory FROM pg_type t WHERE t.oid = col_type) = 'S';

        sqlop := CASE upper(regexp_replace(btrim(f.condop), '\s+', ' ', 'g'))
                 WHEN '=' THEN '=' WHEN '<>' THEN '<>'
                 WHEN 'IS NULL' THEN 'IS NULL' WHEN 'IS NOT NULL' THEN 'IS NOT NULL'
                 WHEN '>' THEN '>' WHEN '>=' THEN '>=' WHEN '<' THEN '<' WHEN '<=' THEN '<='
                 WHEN 'BETWEEN' THEN 'BETWEEN' WHEN 'NOT BETWEEN' THEN 'NOT BETWEEN'
                 WHEN 'IN' THEN 'IN' WHEN 'NOT IN' THEN 'NOT IN'
                 WHEN 'LIKE' THEN 'LIKE' WHEN 'ILIKE' THEN 'ILIKE'
                 WHEN '~' THEN '~' WHEN '~*' THEN '~*'
                 END;
        IF sqlop IS NULL THEN
            RAISE EXCEPTION '% : opérateur « % » inconnu', here, f.condop USING ERRCODE = 'invalid_parameter_value';
        END IF;

        -- The replacement of a NULL field. A blank cannot stand for a number,
        -- a date or a flag: there it means no replacement.
        IF f.nullvalue IS NOT NULL AND (col_text OR btrim(f.nullvalue, E' \t\r\n') <> '') THEN
            nulllit := zel_dyncond_literal(f.nullvalue, col_type);
            IF nulllit IS NULL THEN
                RAISE EXCEPTION '% : valeur de remplacement « % » invalide pour le champ « % » (%, dates aaaa-mm-jj, décimales avec un point)',
                      here, f.nullvalue, f.fieldname, col_type
                      USING ERRCODE = 'invalid_text_representation';
            END IF;
            expr := format('COALESCE(%s, %s)', expr, nulllit);
        END IF;

        IF sqlop IN ('IS NULL', 'IS NOT NULL') THEN
            pred := format('%s %s', expr, sqlop);
        ELSIF sqlop IN ('IN', 'NOT IN') THEN
            items := zel_dyncond_list(f.value1);
            IF items IS NULL THEN
                RAISE EXCEPTION '% : liste « % » mal formée (guillemet non fermé ou texte après un guillemet)', here, f.value1
                      USING ERRCODE = 'invalid_parameter_value';
            END IF;
            IF cardinality(items) = 0 THEN
                RAISE EXCEPTION '% : l''opérateur % demande une liste de valeurs séparées par des virgules', here, sqlop
                      USING ERRCODE = 'invalid_parameter_value';
            END IF;
            lits := '{}';
            FOREACH item IN ARRAY items LOOP
                lit1 := zel_dyncond_literal(item, col_type);
                IF lit1 IS NULL THEN
                    RAISE EXCEPTION '% : élément « % » de la liste invalide pour le champ « % » (%, dates aaaa-mm-jj, décimales avec un point)',
                          here, item, f.fieldname, col_type
                          USING ERRCODE = 'invalid_text_representation';
                END IF;
                lits := lits || lit1;
            END LOOP;
            pred := format('%s %s (%s)', expr, sqlop, array_to_string(lits, ', '));
        ELSE
            IF f.value1 IS NULL THEN
                RAISE EXCEPTION '% : l''opérateur % demande une valeur (value1)', here, sqlop
                      USING ERRCODE = 'invalid_parameter_value';
            END IF;
            IF sqlop IN ('LIKE', 'ILIKE') THEN
                -- "Contains": the value is looked for as written, its % and _
                -- are no wildcards.
                pred := format('CAST(%s AS text) %s %L', expr, sqlop,
                               '%' || replace(replace(replace(f.value1, E'\\', E'\\\\'), '%', E'\\%'), '_', E'\\_') || '%');
            ELSIF sqlop IN ('~', '~*') THEN
                BEGIN
                    PERFORM '' ~ f.value1;
                EXCEPTION WHEN invalid_regular_expression THEN
                    RAISE EXCEPTION '% : expression régulière « % » invalide : %', here, f.value1, SQLERRM
                          USING ERRCODE = 'invalid_regular_expression';
                END;
                pred := format('CAST(%s AS text) %s %L', expr, sqlop, f.value1);
            ELSE
                lit1 := zel_dyncond_literal(f.value1, col_type);
                IF lit1 IS NULL THEN
                    RAISE EXCEPTION '% : valeur « % » invalide pour le champ « % » (%, dates aaaa-mm-jj, décimales avec un point)',
                          here, f.value1, f.fieldname, col_type
                          USING ERRCODE = 'invalid_text_representation';
                END IF;
                IF sqlop IN ('BETWEEN', 'NOT BETWEEN') THEN
                    IF f.value2 IS NULL THEN
                        RAISE EXCEPTION '% : l''opérateur % demande une seconde valeur (value2)', here, sqlop
                              USING ERRCODE = 'invalid_parameter_value';
                    END IF;
                    lit2 := zel_dyncond_literal(f.value2, col_type);
                    IF lit2 IS NULL THEN
                        RAISE EXCEPTION '% : valeur « % » invalide pour le champ « % » (%, dates aaaa-mm-jj, décimales avec un point)',
                              here, f.value2, f.fieldname, col_type
                              USING ERRCODE = 'invalid_text_representation';
                    END IF;
                    -- Bounds in either order: put in order here rather than with
                    -- SYMMETRIC, so that the planner sees one plain range.
                    EXECUTE format('SELECT %s > %s', lit1, lit2) INTO swapped;
                    IF swapped THEN
                        pred := format('%s %s %s AND %s', expr, sqlop, lit2, lit1);
                    ELSE
                        pred := format('%s %s %s AND %s', expr, sqlop, lit1, lit2);
                    END IF;
                ELSE
                    pred := format('%s %s %s', expr, sqlop, lit1);
                END IF;
            END IF;
        END IF;

        k := array_position(groupkeys, groupkey);
        IF k IS NULL THEN
            groupkeys := groupkeys || groupkey;
            grouppreds := grouppreds || pred;
        ELSE
            grouppreds[k] := grouppreds[k] || ' OR ' || pred;
        END IF;
    END LOOP;

    IF cardinality(grouppreds) = 0 THEN
        wheresql := 'true';
    ELSE
        wheresql := '(' || array_to_string(grouppreds, ') AND (') || ')';
    END IF;
    RETURN QUERY EXECUTE format('SELECT %s t.%I::integer FROM %s t%s WHERE %s',
                                CASE WHEN needs_distinct THEN 'DISTINCT' ELSE '' END,
                                keycol, linerel, joinsql, wheresql);
END
$$;

-- Works matching of royalty statement imports. The three functions take the
-- text of an integer-array literal of import ids ('{12}' or '{12,13}') and work
-- only on the lines the works tab of the matching window offers: no work, no
-- group, no songbook and no songbook title. The rules are in
-- docs/works-matching.md.

-- The import ids of p_ids, checked: a NULL, an empty list or a text that is no
-- integer-array literal is refused.
CREATE OR REPLACE FUNCTION zel_importids(p_ids text)
RETURNS integer[]
LANGUAGE plpgsql
AS $$
DECLARE
    ids integer[];
BEGIN
    BEGIN
        ids := p_ids::integer[];
    EXCEPTION WHEN others THEN
        RAISE EXCEPTION 'Liste d''imports invalide : %', p_ids USING ERRCODE = 'invalid_parameter_value';
    END;
    IF ids IS NULL OR cardinality(ids) = 0 OR array_position(ids, NULL) IS NOT NULL THEN
        RAISE EXCEPTION 'Liste d''imports invalide : %', p_ids USING ERRCODE = 'invalid_parameter_value';
    END IF;
    RETURN ids;
END
$$;

-- The form in which a work code is compared. An ISWC or an ISRC is written
-- with or without its separators, in either case ("T-345.246.803-6",
-- "t3452468036"): it is compared as its letters and digits upper-cased
-- ("T3452468036"); a code row made from a line keeps the line's writing.
-- Other codes compare as they stand. The matching pass of the window applies
-- the same rule.
CREATE OR REPLACE FUNCTION zel_codekey(p_type text, p_code text)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT CASE WHEN p_type IN ('ISWC', 'ISRC')
                THEN upper(regexp_replace(p_code, '[^0-9A-Za-z]+', '', 'g') COLLATE "C")
                ELSE p_code END
$$;

-- The lines still to match of the imports, with their codes in the form they
-- are compared in (an empty code is no code) and the supplier of their import.
CREATE OR REPLACE FUNCTION zel_unmatchedworklines(ids integer[])
RETURNS TABLE (idright integer, idimport integer, idtp integer, title text, authors text,
               c1 text, t1 text, c2 text, t2 text, c3 text, t3 text)
LANGUAGE sql STABLE
AS $$
    -- Codes compare byte for byte ("C"): exact, case-sensitive, and quick to sort.
    SELECT r.idright, r.idimport, i.idthirdparty, r.title::text COLLATE "C", r.authors::text COLLATE "C",
           NULLIF(zel_codekey(r.codetype, r.code), '')::text COLLATE "C", r.codetype::text COLLATE "C",
           NULLIF(zel_codekey(r.codetype2, r.code2), '')::text COLLATE "C", r.codetype2::text COLLATE "C",
           NULLIF(zel_codekey(r.codetype3, r.code3), '')::text COLLATE "C", r.codetype3::text COLLATE "C"
      FROM rights r
      JOIN imports i ON i.idimport = r.idimport
     WHERE r.idimport = ANY (ids)
       AND r.idoeu IS NULL AND r.idgroupe IS NULL AND r.id_recueil IS NULL
       -- written so that the planner estimates it from the column's statistics
       AND (r.songbook_text IS NULL OR btrim(r.songbook_text) = '')
$$;

-- The matches of the lines still to match of the imports, one row per line
-- found, into the session's table zel_amw_matches: by their codes, in the order
-- code, code2, code3 (of the rows carrying the found code, the oldest code row,
-- and a code row before a work's platform identifier), and lines without any
-- code by their supplier's title-and-authors rows. Returns the number of rows.
-- The planner cannot tell the sizes of these sets (one import's lines, their
-- codes, the catalogue's codes): a guess of a few rows made it sort and merge,
-- or loop, over a million; hash joins are right at every size here, and the
-- cost of compiling the statement is more than it saves.
CREATE OR REPLACE FUNCTION zel_findworkmatches(ids integer[])
RETURNS integer
LANGUAGE plpgsql
SET work_mem = '256MB'
SET jit = off
SET enable_nestloop = off
SET enable_mergejoin = off
AS $$
DECLARE
    n integer;
BEGIN
    INSERT INTO zel_amw_matches (idright, idoeu, idcodeoeuvre)
    -- a line's title and authors serve only when it has no code at all
    WITH l AS MATERIALIZED (SELECT u.idright, u.idtp, u.c1, u.t1, u.c2, u.t2, u.c3, u.t3,
                                   u.c1 IS NULL AND u.c2 IS NULL AND u.c3 IS NULL AS nocode,
                                   CASE WHEN u.c1 IS NULL AND u.c2 IS NULL AND u.c3 IS NULL
                                        THEN left(u.title, 100) END AS title,
                                   CASE WHEN u.c1 IS NULL AND u.c2 IS NULL AND u.c3 IS NULL
                                        THEN left(COALESCE(u.authors, ''), 50) END AS authors
                              FROM zel_unmatchedworklines(ids) u),
         known AS (SELECT c.codetype::text COLLATE "C" AS t, zel_codekey(c.codetype, c.code)::text COLLATE "C" AS c,
                          c.idthirdparty AS tp, c.idoeu, c.idcodeoeuvre, 0 AS src, c.idcodeoeuvre AS ord
                     FROM codesoeuvres c
                    WHERE c.code IS NOT NULL AND c.idoeu IS NOT NULL
                   UNION ALL
                   SELECT 'ZuUWI' COLLATE "C", o.codezuuwi::text COLLATE "C", NULL, o.idoeu, NULL, 1, o.idoeu
                     FROM oeu o WHERE o.codezuuwi IS NOT NULL),
         ta AS (SELECT DISTINCT ON (1, 2, 3) c.idthirdparty AS tp, c.titre::text COLLATE "C" AS titre,
                       COALESCE(c.auteur, '')::text COLLATE "C" AS auteur, c.idoeu, c.idcodeoeuvre
                  FROM codesoeuvres c
                 WHERE c.codetype = 'T+A' AND c.idoeu IS NOT NULL
                 ORDER BY 1, 2, 3, c.idcodeoeuvre),
         -- every way a line is found, ranked: its code's place, then the row's
         found AS (SELECT l.idright, x.pos, h.src, h.ord, h.idoeu, h.idcodeoeuvre
                     FROM l
                     CROSS JOIN LATERAL (VALUES (1, l.t1, l.c1), (2, l.t2, l.c2), (3, l.t3, l.c3)) x(pos, t, c)
                     JOIN known h ON h.t = x.t AND h.c = x.c AND (x.t <> 'internal' OR h.tp = l.idtp)
                    WHERE x.c IS NOT NULL AND x.t IS NOT NULL
                   UNION ALL
                   SELECT l.idright, 4, 0, 0, ta.idoeu, ta.idcodeoeuvre
                     FROM l
                     JOIN ta ON ta.tp = l.idtp AND ta.titre = l.title AND ta.auteur = l.authors
                    WHERE l.nocode)
    SELECT DISTINCT ON (f.idright) f.idright, f.idoeu, f.idcodeoeuvre
      FROM found f
     ORDER BY f.idright, f.pos, f.src, f.ord;
    GET DIAGNOSTICS n = ROW_COUNT;
    RETURN n;
END
$$;

-- Recognises the lines by their codes, in the order code, code2, code3, and
-- lines without any code by their supplier's title-and-authors rows; sets
-- idoeu and idcodeoeuvre (NULL for a work's platform identifier). Returns the
-- number of lines matched. The matches are gathered first and written by one
-- UPDATE planned on their true number (ANALYZE), so that a large import is
-- written in one pass over the lines and a small one through the key.
CREATE OR REPLACE FUNCTION automatchworks(p_ids text)
RETURNS integer
LANGUAGE plpgsql
SET jit = off
AS $$
DECLARE
    ids integer[] := zel_importids(p_ids);
    n integer;
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS zel_amw_matches (idright integer, idoeu integer, idcodeoeuvre integer)
        ON COMMIT DROP;
    TRUNCATE zel_amw_matches;
    PERFORM zel_findworkmatches(ids);
    ANALYZE zel_amw_matches;
    UPDATE rights r SET idoeu = m.idoeu, idcodeoeuvre = m.idcodeoeuvre
      FROM zel_amw_matches m
     WHERE r.idright = m.idright;
    GET DIAGNOSTICS n = ROW_COUNT;
    TRUNCATE zel_amw_matches;
    RETURN n;
END
$$;

-- Gives the works of the matched lines the first code of those lines that they
-- do not carry yet (compared by type and code, an "internal" code also by the
-- import's supplier), stamped with the line's import and supplier; title and
-- authors are cut to the columns' 100 and 50 characters. Returns the number of
-- code rows added.
CREATE OR REPLACE FUNCTION createmissingcodes(p_ids text)
RETURNS integer
LANGUAGE plpgsql
-- the sorts of a large import stay in memory; compiling costs more than it saves
SET work_mem = '256MB'
SET jit = off
AS $$
DECLARE
    ids integer[] := zel_importids(p_ids);
    n integer;
BEGIN
    -- The lines whose work lacks their code are few: they are found first, so
    -- that only they are sorted. OFFSET 0 keeps each line's compared code
    -- computed once, not again in every place that reads it.
    WITH r AS (SELECT r.idright, r.idoeu, r.codetype, zel_codekey(r.codetype, r.code) AS code,
                      r.code AS written, i.idthirdparty AS idtp, r.idimport, r.title, r.authors
                 FROM rights r
                 JOIN imports i ON i.idimport = r.idimport
                 JOIN oeu o ON o.idoeu = r.idoeu
                WHERE r.idimport = ANY (ids) AND NULLIF(r.codetype, '') IS NOT NULL
               OFFSET 0),
         missing AS (SELECT r.*
                       FROM r
                      WHERE NULLIF(r.code, '') IS NOT NULL
                        AND NOT EXISTS (SELECT 1 FROM codesoeuvres c
                                         WHERE c.idoeu = r.idoeu AND c.codetype = r.codetype
                                           AND zel_codekey(c.codetype, c.code) = r.code
                                           AND (r.codetype <> 'internal' OR c.idthirdparty = r.idtp))),
         l AS (SELECT DISTINCT ON (m.idoeu, m.codetype, m.code, CASE WHEN m.codetype = 'internal' THEN m.idtp END)
                      m.idoeu, m.codetype, m.code, m.written, m.idtp, m.idimport, m.title, m.authors
                 FROM missing m
                ORDER BY m.idoeu, m.codetype, m.code, CASE WHEN m.codetype = 'internal' THEN m.idtp END, m.idright)
    -- the rows take their ids in this order (the oldest of two rows of one code wins)
    INSERT INTO codesoeuvres (idoeu, codetype, code, titre, auteur, idthirdparty, idimport)
    SELECT l.idoeu, l.codetype, l.written, SUBSTRING(l.title FROM 1 FOR 100),
           SUBSTRING(l.authors FROM 1 FOR 50), l.idtp, l.idimport
      FROM l
     ORDER BY l.idoeu, l.codetype, l.code, CASE WHEN l.codetype = 'internal' THEN l.idtp END;
    GET DIAGNOSTICS n = ROW_COUNT;
    RETURN n;
END
$$;

-- Matches what can be recognised, then creates one work for each distinct line
-- still unmatched: lines sharing their first typed code (an "internal" code
-- per supplier) make one work; lines without any code, one work per supplier,
-- title and authors; lines whose codes have no type, one work per import,
-- title and authors. The work takes the line's title, first code, creators
-- and film title and the import's id; it receives the typed codes of its lines
-- (each code once) or, for lines without code, a title-and-authors row of the
-- supplier; its lines are linked to it and to the code row of their key.
-- Returns the number of works created.
CREATE OR REPLACE FUNCTION autocreateworks(p_ids text)
RETURNS integer
LANGUAGE plpgsql
-- the joins and sorts of a large import stay in memory
SET work_mem = '256MB'
AS $$
DECLARE
    ids integer[] := zel_importids(p_ids);
    soc integer;
    n integer;
BEGIN
    PERFORM automatchworks(p_ids);
    SELECT CASE WHEN COUNT(*) = 1 THEN MIN(idsociete) END INTO soc FROM societes;

    CREATE TEMP TABLE IF NOT EXISTS zel_acw_lines (idright integer, idimport integer, idtp integer,
        kind text, kt text, kc text, ktp integer, ktitle text, kauthors text,
        c1 text, t1 text, c2 text, t2 text, c3 text, t3 text, newid integer) ON COMMIT DROP;
    TRUNCATE zel_acw_lines;
    INSERT INTO zel_acw_lines
    SELECT l.idright, l.idimport, l.idtp, k.kind, k.kt, k.kc, k.ktp,
           CASE WHEN k.kind <> 'C' THEN left(l.title, 100) END,
           CASE WHEN k.kind <> 'C' THEN left(COALESCE(l.authors, ''), 50) END,
           l.c1, l.t1, l.c2, l.t2, l.c3, l.t3, NULL
      FROM zel_unmatchedworklines(ids) l
      CROSS JOIN LATERAL (
        SELECT CASE WHEN x.t IS NOT NULL THEN 'C'
                    WHEN l.c1 IS NULL AND l.c2 IS NULL AND l.c3 IS NULL THEN 'T' ELSE 'U' END AS kind,
               x.t AS kt, x.c AS kc,
               CASE WHEN x.t IS NULL AND l.c1 IS NULL AND l.c2 IS NULL AND l.c3 IS NULL THEN l.idtp
                    WHEN x.t IS NULL THEN -l.idimport
                    WHEN x.t = 'internal' THEN l.idtp ELSE -1 END AS ktp
          FROM (SELECT NULL::text AS t, NULL::text AS c, 9 AS pos
                UNION ALL SELECT l.t1, l.c1, 1 WHERE l.c1 IS NOT NULL AND NULLIF(l.t1, '') IS NOT NULL
                UNION ALL SELECT l.t2, l.c2, 2 WHERE l.c2 IS NOT NULL AND NULLIF(l.t2, '') IS NOT NULL
                UNION ALL SELECT l.t3, l.c3, 3 WHERE l.c3 IS NOT NULL AND NULLIF(l.t3, '') IS NOT NULL) x
         ORDER BY x.pos LIMIT 1) k;

    -- One new work id per key, given in the order of the key's first title.
    WITH g AS (SELECT DISTINCT ON (kind, kt, kc, ktp, ktitle, kauthors) kind, kt, kc, ktp, ktitle, kauthors
                 FROM zel_acw_lines ORDER BY kind, kt, kc, ktp, ktitle, kauthors),
         gid AS (SELECT g.*, nextval('oeu_idoeu_seq')::integer AS newid FROM g)
    UPDATE zel_acw_lines z SET newid = gid.newid
      FROM gid
     WHERE z.kind = gid.kind AND z.kt IS NOT DISTINCT FROM gid.kt AND z.kc IS NOT DISTINCT FROM gid.kc
       AND z.ktp IS NOT DISTINCT FROM gid.ktp AND z.ktitle IS NOT DISTINCT FROM gid.ktitle
       AND z.kauthors IS NOT DISTINCT FROM gid.kauthors;

    INSERT INTO oeu (idoeu, titrelong, idimport, idsociete, cocv,
                     reprole1, repnom1, repipi1, reprole2, repnom2, repipi2,
                     reprole3, repnom3, repipi3, contrattiredufilm)
    SELECT DISTINCT ON (z.newid) z.newid, left(r.title, 100), z.idimport, soc, left(NULLIF(r.code, ''), 40),
           r.sacem_creator1_role, r.sacem_creator1_name, r.sacem_creator1_ipi,
           r.sacem_creator2_role, r.sacem_creator2_name, r.sacem_creator2_ipi,
           r.sacem_creator3_role, r.sacem_creator3_name, r.sacem_creator3_ipi, left(r.filmtitle, 60)
      FROM zel_acw_lines z JOIN rights r ON r.idright = z.idright
     ORDER BY z.newid, r.idright;
    GET DIAGNOSTICS n = ROW_COUNT;

    -- Each typed code once; a code that is the key of a work goes to that work.
    WITH codes AS (
        SELECT DISTINCT ON (x.t, x.c, x.tp) x.newid, x.t, x.c, x.pos, x.idtp, x.idimport, x.idright
          FROM (SELECT z.newid, p.t, p.c, p.pos, CASE WHEN p.t = 'internal' THEN z.idtp ELSE -1 END AS tp,
                       z.idtp, z.idimport, z.idright,
                       CASE WHEN z.kind = 'C' AND p.t = z.kt AND p.c = z.kc THEN 0 ELSE p.pos END AS prio
                  FROM zel_acw_lines z
                  CROSS JOIN LATERAL (VALUES (z.t1, z.c1, 1), (z.t2, z.c2, 2), (z.t3, z.c3, 3)) p(t, c, pos)
                 WHERE p.c IS NOT NULL AND NULLIF(p.t, '') IS NOT NULL) x
         ORDER BY x.t, x.c, x.tp, x.prio, x.newid, x.idright)
    INSERT INTO codesoeuvres (idoeu, codetype, code, titre, auteur, idthirdparty, idimport)
    -- The code as the line wrote it (codes.c is its compared form).
    SELECT codes.newid, codes.t, CASE codes.pos WHEN 1 THEN r.code WHEN 2 THEN r.code2 ELSE r.code3 END,
           SUBSTRING(r.title FROM 1 FOR 100), SUBSTRING(r.authors FROM 1 FOR 50), codes.idtp, codes.idimport
      FROM codes JOIN rights r ON r.idright = codes.idright;

    INSERT INTO codesoeuvres (idoeu, codetype, code, titre, auteur, idthirdparty, idimport)
    SELECT DISTINCT ON (z.newid) z.newid, 'T+A', '', z.ktitle, z.kauthors, z.idtp, z.idimport
      FROM zel_acw_lines z WHERE z.kind = 'T'
     ORDER BY z.newid, z.idright;

    UPDATE rights r SET idoeu = z.newid,
           idcodeoeuvre = (SELECT MIN(c.idcodeoeuvre) FROM codesoeuvres c
                            WHERE c.idoeu = z.newid
                              AND ((z.kind = 'C' AND c.codetype = z.kt AND zel_codekey(c.codetype, c.code) = z.kc)
                                   OR (z.kind = 'T' AND c.codetype = 'T+A')))
      FROM zel_acw_lines z
     WHERE r.idright = z.idright;

    TRUNCATE zel_acw_lines;
    RETURN n;
END
$$;
