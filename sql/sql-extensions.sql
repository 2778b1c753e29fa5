-- Extensions the schema and the program's queries rely on: unaccent for the
-- title search, hstore for the server-side copies of rows and the audit trail,
-- tablefunc for the crosstab of the statement summaries, pg_trgm for the
-- indexes of the title and name searches.
CREATE EXTENSION IF NOT EXISTS unaccent;
CREATE EXTENSION IF NOT EXISTS hstore;
CREATE EXTENSION IF NOT EXISTS tablefunc;
CREATE EXTENSION IF NOT EXISTS pg_trgm;
