-- The empty database: what the start of the program reads before the first
-- schema upgrade (the readiness setting, the configuration row with the
-- recorded version). upgradedb() builds everything else. When the program
-- restores this script it rewrites every "ALTER ... OWNER TO" line so that the
-- objects belong to the database's owner role.

CREATE SEQUENCE IF NOT EXISTS public.settings_idsetting_seq;
ALTER SEQUENCE public.settings_idsetting_seq OWNER TO postgres;

CREATE TABLE IF NOT EXISTS public.settings (
    idsetting integer NOT NULL DEFAULT nextval('public.settings_idsetting_seq'),
    token text,
    value text,
    CONSTRAINT settings_pkey PRIMARY KEY (idsetting)
);
ALTER TABLE public.settings OWNER TO postgres;
ALTER SEQUENCE public.settings_idsetting_seq OWNED BY public.settings.idsetting;

CREATE TABLE IF NOT EXISTS public.config (
    idconfig integer NOT NULL DEFAULT 1,
    lastversiondbupdate varchar(15),
    zuudi varchar(5),
    CONSTRAINT config_pkey PRIMARY KEY (idconfig),
    CONSTRAINT config_single_row CHECK (idconfig = 1)
);
ALTER TABLE public.config OWNER TO postgres;

INSERT INTO public.settings (token, value)
SELECT 'ReadyForAnn', 'TRUE'
 WHERE NOT EXISTS (SELECT 1 FROM public.settings WHERE lower(token) = lower('ReadyForAnn'));

-- A version older than any program: the first start upgrades the schema.
INSERT INTO public.config (idconfig, lastversiondbupdate, zuudi)
VALUES (1, '0.0', NULL)
ON CONFLICT (idconfig) DO NOTHING;
