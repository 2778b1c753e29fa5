-- Small functions shared by every other script and by the program's queries:
-- rounding of shares and amounts, and the comparison keys of codes, IPI
-- numbers and titles. Every function can be re-created at any time, so this
-- file may run at every upgrade.

-- The schema the server code works in: the session variable myvars.schema set
-- by the program at every connect, "public" when it is not set. The variable
-- holds the schema switch, which may be a search path ("other,public"): its
-- first entry is the schema, read as the server reads a name of a search path
-- (blanks trimmed, A to Z folded unless the name is in double quotes), the
-- same rule as the program's own (ProgramSchema).
CREATE OR REPLACE FUNCTION zel_schema()
RETURNS text
LANGUAGE sql STABLE
AS $$
    SELECT CASE
        WHEN first = '' THEN 'public'
        WHEN length(first) >= 2 AND left(first, 1) = '"' AND right(first, 1) = '"'
            THEN replace(substr(first, 2, length(first) - 2), '""', '"')
        ELSE translate(first, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
    END
    FROM (SELECT btrim(split_part(COALESCE(current_setting('myvars.schema', true), ''), ',', 1)) AS first) AS s
$$;

-- Rounds x to n decimals, a tie going to the even neighbour, the rule the
-- program itself uses for amounts (1.005 -> 1.00, 1.015 -> 1.02), so that a
-- total rounded on the server and the same total rounded in the program agree.
CREATE OR REPLACE FUNCTION zel_round_half_even(x numeric, n integer)
RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT CASE
        WHEN abs(scaled - trunc(scaled)) = 0.5
            THEN round((trunc(scaled) + CASE WHEN trunc(scaled) % 2 = 0 THEN 0 ELSE sign(x) END) / factor, n)
        ELSE round(x, n)
    END
    FROM (SELECT x * (10::numeric ^ n) AS scaled, 10::numeric ^ n AS factor) AS s
$$;

-- Amounts to 4 decimals, and shares and amounts to 2 in two steps (first to
-- 4 decimals, then to 2), each step sending a tie to the even neighbour: the
-- program rounds its amounts exactly so, hence arrondis(1.00505) = 1.00.
-- round() sends a tie away from zero; a tie is told by the scaled value
-- being an odd half (|x * 10^n mod 2| = 0.5), and then is brought back one
-- unit towards zero. Each function is one expression of strict operators
-- only (no CASE, no sub-select) so that the planner inlines it into the
-- calling query.
CREATE OR REPLACE FUNCTION arrondis4(x numeric)
RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT round(x, 4) - sign(x) * 0.0001 * (abs(mod(x * 10000, 2)) = 0.5)::integer
$$;

CREATE OR REPLACE FUNCTION arrondis(x numeric)
RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT round(arrondis4(x), 2) - sign(x) * 0.01 * (abs(mod(arrondis4(x) * 100, 2)) = 0.5)::integer
$$;

-- Share columns are double precision: the value goes through its written
-- decimal form (1.005::float8 is read as 1.005, not 1.00499...) and the
-- result stays a double, the type of the column it is written back to. An
-- older version returned numeric here: a function cannot change its result
-- type in place.
DO $drop$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_proc p
                WHERE p.oid = to_regprocedure(format('%I.arrondis(double precision)', zel_schema()))
                  AND p.prorettype <> 'double precision'::regtype) THEN
        EXECUTE format('DROP FUNCTION %I.arrondis(double precision)', zel_schema());
    END IF;
    IF EXISTS (SELECT 1 FROM pg_proc p
                WHERE p.oid = to_regprocedure(format('%I.arrondis4(double precision)', zel_schema()))
                  AND p.prorettype <> 'double precision'::regtype) THEN
        EXECUTE format('DROP FUNCTION %I.arrondis4(double precision)', zel_schema());
    END IF;
END
$drop$;

CREATE OR REPLACE FUNCTION arrondis4(x double precision)
RETURNS double precision
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT arrondis4(x::numeric)::double precision $$;

CREATE OR REPLACE FUNCTION arrondis(x double precision)
RETURNS double precision
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT arrondis(x::numeric)::double precision $$;

-- A work or rights-holder code without its leading zeros: the form under which
-- the imports look codes up ("000123" and "123" are the same code; "000"
-- gives the empty text).
CREATE OR REPLACE FUNCTION shortcode(code text)
RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT regexp_replace(code, '^0+', '') $$;

-- Comparison key of a title, applied after unaccent() to both sides of a LIKE:
-- only the ASCII letters and digits are kept, and the "%" wildcard, so that
-- punctuation and spacing never prevent a match.
CREATE OR REPLACE FUNCTION onlyasciiandpercent(s text)
RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT regexp_replace(s, '[^A-Za-z0-9%]', '', 'g') $$;

-- The normalised IPI name number: its digits only (blanks, dots and dashes
-- dropped), left-padded with zeros to 11 characters, so that "123 456 789" and
-- "00123456789" compare equal. A text without any digit has no IPI number:
-- NULL, so that empty codes are never taken for duplicates of each other.
CREATE OR REPLACE FUNCTION clean_ipi(code text)
RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT CASE
        WHEN d = '' THEN NULL
        WHEN length(d) >= 11 THEN d
        ELSE lpad(d, 11, '0')
    END
    FROM (SELECT regexp_replace(code, '[^0-9]', '', 'g') AS d) AS digits
$$;

-- Check number of an IPI name number given whole (its last two digits being
-- the check digits): the digits before them are weighted from the right
-- starting at 2, and the key is (101 - sum mod 101) mod 100. A valid number n
-- has ipi_key(n) = n % 100.
CREATE OR REPLACE FUNCTION ipi_key(ipi bigint)
RETURNS integer
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
DECLARE
    base bigint := ipi / 100;
    weight integer := 2;
    total bigint := 0;
BEGIN
    IF ipi < 0 THEN
        RETURN NULL;
    END IF;
    WHILE base > 0 LOOP
        total := total + (base % 10) * weight;
        base := base / 10;
        weight := weight + 1;
    END LOOP;
    RETURN ((101 - total % 101) % 100)::integer;
END
$$;
