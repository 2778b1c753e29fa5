-- The audit trail: every insert, update and delete of an audited table is
-- kept in audit.logged_actions with the row before and after the change.
-- addaudittrailsupport() creates what the trail needs; audit.audit_table()
-- puts one table under audit. Bulk work (imports, undoing an import) sets the
-- session variable myvars.skipaudit to 'TRUE' for its duration: the trail then
-- records nothing.

CREATE SCHEMA IF NOT EXISTS audit;

-- Called once per upgrade; creates the tables of the trail when missing.
CREATE OR REPLACE FUNCTION addaudittrailsupport()
RETURNS void
LANGUAGE plpgsql
SET client_min_messages = warning
AS $$
BEGIN
    CREATE SCHEMA IF NOT EXISTS audit;
    CREATE TABLE IF NOT EXISTS audit.tableslist (
        auditedtable text NOT NULL,
        added timestamp NOT NULL DEFAULT now(),
        CONSTRAINT tableslist_pkey PRIMARY KEY (auditedtable));
    CREATE TABLE IF NOT EXISTS audit.logged_actions (
        event_id bigserial NOT NULL,
        table_name text NOT NULL,
        action char(1) NOT NULL,
        action_tstamp timestamptz NOT NULL DEFAULT now(),
        session_user_name text NOT NULL DEFAULT session_user,
        transaction_id bigint NOT NULL DEFAULT txid_current(),
        row_data hstore,
        changed_fields hstore,
        CONSTRAINT logged_actions_pkey PRIMARY KEY (event_id),
        CONSTRAINT logged_actions_action_check CHECK (action IN ('I', 'U', 'D')));
    CREATE INDEX IF NOT EXISTS logged_actions_table_name_idx ON audit.logged_actions (table_name);
    CREATE INDEX IF NOT EXISTS logged_actions_action_tstamp_idx ON audit.logged_actions (action_tstamp);
    -- Entries written before secrets were masked are masked now.
    IF to_regprocedure('audit.masked_row(text,boolean,hstore)') IS NOT NULL THEN
        UPDATE audit.logged_actions l
           SET row_data = audit.masked_row(l.table_name, m.secret, l.row_data),
               changed_fields = audit.masked_row(l.table_name, m.secret, l.changed_fields)
          FROM (SELECT event_id,
                       audit.is_secret_setting(row_data -> 'token')
                       OR audit.is_secret_setting(changed_fields -> 'token') AS secret
                  FROM audit.logged_actions) m
         WHERE m.event_id = l.event_id
           AND ((l.table_name = 'config'
                 AND (COALESCE(l.row_data -> 'apicontratssacem_password', '********') <> '********'
                      OR COALESCE(l.changed_fields -> 'apicontratssacem_password', '********') <> '********'))
             OR (l.table_name = 'settings' AND m.secret
                 AND (COALESCE(l.row_data -> 'value', '********') <> '********'
                      OR COALESCE(l.changed_fields -> 'value', '********') <> '********')));
    END IF;
END
$$;

-- Secrets never reach the trail: the society web-service password of config
-- and the value of the settings whose token ends in ".password" (the web-API
-- password, enciphered but still the key to an account) are written as
-- '********' when they hold a value. The change itself is still recorded.
CREATE OR REPLACE FUNCTION audit.masked_row(tbl text, secret_row boolean, h hstore)
RETURNS hstore
LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, public
AS $$
    SELECT CASE
        WHEN h IS NULL THEN NULL
        WHEN tbl = 'config' AND (h -> 'apicontratssacem_password') IS NOT NULL
            THEN h || hstore('apicontratssacem_password', '********')
        WHEN tbl = 'settings' AND secret_row AND (h -> 'value') IS NOT NULL
            THEN h || hstore('value', '********')
        ELSE h
    END
$$;

CREATE OR REPLACE FUNCTION audit.is_secret_setting(token text)
RETURNS boolean
LANGUAGE sql IMMUTABLE
AS $$ SELECT COALESCE(lower(token) LIKE '%.password', false) $$;

-- The row trigger of audited tables. It runs with the rights of its owner so
-- that every login role can change an audited table without being allowed to
-- write into the trail itself.
CREATE OR REPLACE FUNCTION audit.if_modified_func()
RETURNS trigger
LANGUAGE plpgsql
SECURITY DEFINER
SET search_path = pg_catalog, public
AS $$
DECLARE
    old_row hstore;
    new_row hstore;
    secret boolean := false;
BEGIN
    IF upper(COALESCE(current_setting('myvars.skipaudit', true), '')) = 'TRUE' THEN
        RETURN NULL;
    END IF;
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        old_row := hstore(OLD);
    END IF;
    IF TG_OP IN ('INSERT', 'UPDATE') THEN
        new_row := hstore(NEW);
    END IF;
    IF TG_TABLE_NAME = 'settings' THEN
        -- A row is secret when its token was or becomes one of a password.
        secret := audit.is_secret_setting(old_row -> 'token') OR audit.is_secret_setting(new_row -> 'token');
    END IF;
    IF TG_OP = 'INSERT' THEN
        INSERT INTO audit.logged_actions (table_name, action, row_data)
        VALUES (TG_TABLE_NAME, 'I', audit.masked_row(TG_TABLE_NAME, secret, new_row));
    ELSIF TG_OP = 'UPDATE' THEN
        IF new_row - old_row = ''::hstore THEN
            RETURN NULL;  -- nothing changed
        END IF;
        INSERT INTO audit.logged_actions (table_name, action, row_data, changed_fields)
        VALUES (TG_TABLE_NAME, 'U', audit.masked_row(TG_TABLE_NAME, secret, old_row),
                audit.masked_row(TG_TABLE_NAME, secret, new_row - old_row));
    ELSIF TG_OP = 'DELETE' THEN
        INSERT INTO audit.logged_actions (table_name, action, row_data)
        VALUES (TG_TABLE_NAME, 'D', audit.masked_row(TG_TABLE_NAME, secret, old_row));
    END IF;
    RETURN NULL;
END
$$;

-- Puts a table of the working schema under audit and lists it in
-- audit.tableslist. The name is a value: it is looked up among the tables and
-- only ever reaches a statement quoted as an identifier, so a name that is no
-- table is refused and can change nothing else.
CREATE OR REPLACE FUNCTION audit.audit_table(target_table text)
RETURNS void
LANGUAGE plpgsql
SET client_min_messages = warning
AS $$
DECLARE
    sch text := zel_schema();
BEGIN
    IF NOT EXISTS (SELECT 1
                     FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
                    WHERE n.nspname = sch AND c.relname = target_table AND c.relkind IN ('r', 'p')) THEN
        RAISE EXCEPTION 'audit_table: la table % n''existe pas', quote_literal(target_table)
              USING ERRCODE = 'undefined_table';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_trigger
                    WHERE tgrelid = format('%I.%I', sch, target_table)::regclass
                      AND tgname = 'audit_trigger_row') THEN
        EXECUTE format('CREATE TRIGGER audit_trigger_row AFTER INSERT OR UPDATE OR DELETE ON %I.%I '
                       'FOR EACH ROW EXECUTE FUNCTION audit.if_modified_func()', sch, target_table);
    END IF;
    INSERT INTO audit.tableslist (auditedtable) VALUES (target_table)
        ON CONFLICT (auditedtable) DO NOTHING;
END
$$;
