-- Server functions called by the program (first part). Every definition is a
-- CREATE OR REPLACE, so the file runs at every upgrade and on demand.

-- Resets every sequence that feeds a column default of the table so that its
-- next value follows the highest value already in that column. The table name
-- is looked up in the working schema as a value; a name that is no table of
-- that schema is refused.
CREATE OR REPLACE FUNCTION fixsequence(tablename text)
RETURNS void
LANGUAGE plpgsql
AS $$
DECLARE
    tbl oid;
    sch text := zel_schema();
    r record;
    top bigint;
BEGIN
    SELECT c.oid INTO tbl
      FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
     WHERE n.nspname = sch AND c.relname = tablename AND c.relkind IN ('r', 'p');
    IF tbl IS NULL THEN
        RAISE EXCEPTION 'fixsequence: la table % n''existe pas', quote_literal(tablename)
              USING ERRCODE = 'undefined_table';
    END IF;
    FOR r IN
        SELECT DISTINCT a.attname, s.oid AS seqoid
          FROM pg_attrdef ad
          JOIN pg_attribute a ON a.attrelid = ad.adrelid AND a.attnum = ad.adnum
          JOIN pg_depend dep ON dep.classid = 'pg_attrdef'::regclass AND dep.objid = ad.oid
                            AND dep.refclassid = 'pg_class'::regclass
          JOIN pg_class s ON s.oid = dep.refobjid AND s.relkind = 'S'
         WHERE ad.adrelid = tbl
    LOOP
        EXECUTE format('SELECT max(%I)::bigint FROM %I.%I', r.attname, sch, tablename) INTO top;
        IF top IS NULL OR top < 1 THEN
            PERFORM setval(r.seqoid, 1, false);
        ELSE
            PERFORM setval(r.seqoid, top, true);
        END IF;
    END LOOP;
END
$$;

-- First day of a SACEM distribution: number 501 is the first quarter of 1983
-- and every number after it the next quarter. Numbers from 150 to 500 (before
-- 1983) follow the same count backwards; below 150 a number has no date.
CREATE OR REPLACE FUNCTION sacem_premjourrepart(numrepart integer)
RETURNS date
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT CASE WHEN numrepart < 150 THEN NULL
                ELSE (date '1983-01-01' + make_interval(months => (numrepart - 501) * 3))::date
           END
$$;

-- Name of a SACEM distribution number, as the program labels it: "Ant." up to
-- 149, "Pre 1983" from 150 to 500, then the quarter and year counted from 501,
-- the first quarter of 1983 ("Q2/2015" for 630). NULL for NULL.
CREATE OR REPLACE FUNCTION nomrepart(n integer)
RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT CASE WHEN n < 150 THEN 'Ant.'
                WHEN n < 501 THEN 'Pre 1983'
                ELSE 'Q' || ((n - 501) % 4 + 1) || '/' || (1983 + (n - 501) / 4)
           END
$$;

-- Rescales the shares so that they add up to total, keeping their order and
-- their proportions. Each share is rounded to 2 decimals and the rounding
-- difference goes to the largest share, so the sum is exactly the total.
-- A NULL share stays NULL (it counts as no share); an array that already adds
-- up to the total, or whose shares add up to 0, or a NULL total, leaves the
-- shares as they are: nothing can be rescaled and nothing is lost.
CREATE OR REPLACE FUNCTION normalizeshares(shares numeric[], total numeric)
RETURNS numeric[]
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE
AS $$
DECLARE
    current_sum numeric;
    result numeric[];
    rounded_sum numeric := 0;
    largest integer;
    i integer;
BEGIN
    IF shares IS NULL THEN
        RETURN NULL;
    END IF;
    SELECT sum(v) INTO current_sum FROM unnest(shares) AS v;
    IF total IS NULL OR current_sum IS NULL OR current_sum = 0 OR current_sum = total THEN
        RETURN shares;
    END IF;
    result := shares;
    FOR i IN COALESCE(array_lower(shares, 1), 1) .. COALESCE(array_upper(shares, 1), 0) LOOP
        IF shares[i] IS NOT NULL THEN
            result[i] := round(shares[i] * total / current_sum, 2);
            rounded_sum := rounded_sum + result[i];
            IF largest IS NULL OR abs(result[i]) > abs(result[largest]) THEN
                largest := i;
            END IF;
        END IF;
    END LOOP;
    result[largest] := result[largest] + (total - rounded_sum);
    RETURN result;
END
$$;
