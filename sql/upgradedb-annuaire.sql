-- The directory: the people and companies the publisher writes to and pays,
-- and their links to rights holders and beneficiaries. upgradedb_annuaire()
-- runs after upgradedb() and, like it, changes nothing on an up-to-date
-- database.

CREATE OR REPLACE FUNCTION upgradedb_annuaire()
RETURNS void
LANGUAGE plpgsql
SET client_min_messages = warning
SET search_path = public
AS $upgrade$
DECLARE
    sch text := zel_schema();
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = sch) THEN
        RAISE EXCEPTION 'upgradedb_annuaire: le schéma % n''existe pas', quote_ident(sch);
    END IF;
    PERFORM set_config('search_path', format('%I, public', sch), true);

    -- annuaire: Directory (contacts) of the online platform side, schema public ("Zivoziro"
    -- directory).
    CREATE SEQUENCE IF NOT EXISTS annuaire_idannuaire_seq;
    CREATE TABLE IF NOT EXISTS annuaire (
        idannuaire bigint NOT NULL DEFAULT nextval('annuaire_idannuaire_seq'),
        fullname varchar(100) NOT NULL);
    PERFORM zel_primarykey('annuaire', 'idannuaire');
    PERFORM zel_ownsequence('annuaire_idannuaire_seq', 'annuaire', 'idannuaire');
    ALTER TABLE annuaire
        ADD COLUMN IF NOT EXISTS address text,
        ADD COLUMN IF NOT EXISTS assujettitvamaster boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS bank_accountnumber varchar(50),
        ADD COLUMN IF NOT EXISTS bank_address text,
        ADD COLUMN IF NOT EXISTS bank_beneficiary varchar(100),
        ADD COLUMN IF NOT EXISTS bank_name varchar(100),
        ADD COLUMN IF NOT EXISTS bank_routingnumber varchar(50),
        ADD COLUMN IF NOT EXISTS bic varchar(40),
        ADD COLUMN IF NOT EXISTS birthyear integer,
        ADD COLUMN IF NOT EXISTS deathyear integer,
        ADD COLUMN IF NOT EXISTS disablenotifications boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS dispenseprecompteagessa boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS dispenseretenuetva boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS email varchar(10000),
        ADD COLUMN IF NOT EXISTS firstname varchar(60),
        ADD COLUMN IF NOT EXISTS fullname varchar(100),
        ADD COLUMN IF NOT EXISTS iban varchar(50),
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS idbeneficiaire integer,
        ADD COLUMN IF NOT EXISTS idterritoire_nationalite integer,
        ADD COLUMN IF NOT EXISTS idterritoire_residencefiscale integer,
        ADD COLUMN IF NOT EXISTS intracommunityvatnumber varchar(40),
        ADD COLUMN IF NOT EXISTS iscompany boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS isforeign boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS lastname varchar(60),
        ADD COLUMN IF NOT EXISTS legaldescription text,
        ADD COLUMN IF NOT EXISTS notes text,
        ADD COLUMN IF NOT EXISTS postalrecipient varchar(100),
        ADD COLUMN IF NOT EXISTS socialsecuritynumber varchar(30),
        ADD COLUMN IF NOT EXISTS tel1 varchar(30),
        ADD COLUMN IF NOT EXISTS tel2 varchar(30),
        ADD COLUMN IF NOT EXISTS tel3 varchar(30),
        ADD COLUMN IF NOT EXISTS wantsenglish boolean DEFAULT false,
        ADD COLUMN IF NOT EXISTS withholdingtax double precision,
        ADD COLUMN IF NOT EXISTS withholdingtaxmechperf double precision,
        ADD COLUMN IF NOT EXISTS withholdingtaxperf double precision;

    -- liensacteursannuaire: Links of rights holders to directory entries.
    CREATE SEQUENCE IF NOT EXISTS liensacteursannuaire_idlienacteurannuaire_seq;
    CREATE TABLE IF NOT EXISTS liensacteursannuaire (
        idlienacteurannuaire bigint NOT NULL DEFAULT nextval('liensacteursannuaire_idlienacteurannuaire_seq'));
    PERFORM zel_primarykey('liensacteursannuaire', 'idlienacteurannuaire');
    PERFORM zel_ownsequence('liensacteursannuaire_idlienacteurannuaire_seq', 'liensacteursannuaire', 'idlienacteurannuaire');
    ALTER TABLE liensacteursannuaire
        ADD COLUMN IF NOT EXISTS idacteur integer,
        ADD COLUMN IF NOT EXISTS idannuaire bigint,
        ADD COLUMN IF NOT EXISTS ismain boolean;

    -- liensbenefsannuaire: Links of beneficiaries to directory entries (may be absent from a
    -- database).
    CREATE SEQUENCE IF NOT EXISTS liensbenefsannuaire_idlienbenefannuaire_seq;
    CREATE TABLE IF NOT EXISTS liensbenefsannuaire (
        idlienbenefannuaire integer NOT NULL DEFAULT nextval('liensbenefsannuaire_idlienbenefannuaire_seq'));
    PERFORM zel_primarykey('liensbenefsannuaire', 'idlienbenefannuaire');
    PERFORM zel_ownsequence('liensbenefsannuaire_idlienbenefannuaire_seq', 'liensbenefsannuaire', 'idlienbenefannuaire');
    ALTER TABLE liensbenefsannuaire
        ADD COLUMN IF NOT EXISTS idannuaire bigint,
        ADD COLUMN IF NOT EXISTS idbeneficiaire integer,
        ADD COLUMN IF NOT EXISTS ismain boolean;

    -- beneficiaires: Beneficiaries (directory side), joined by the directory list.
    CREATE SEQUENCE IF NOT EXISTS beneficiaires_idbeneficiaire_seq;
    CREATE TABLE IF NOT EXISTS beneficiaires (
        idbeneficiaire integer NOT NULL DEFAULT nextval('beneficiaires_idbeneficiaire_seq'));
    PERFORM zel_primarykey('beneficiaires', 'idbeneficiaire');
    PERFORM zel_ownsequence('beneficiaires_idbeneficiaire_seq', 'beneficiaires', 'idbeneficiaire');
    ALTER TABLE beneficiaires
        ADD COLUMN IF NOT EXISTS idad integer,
        ADD COLUMN IF NOT EXISTS nom text;

    -- artists: Artists (directory side), joined by the directory list for artistsnames.
    CREATE TABLE IF NOT EXISTS artists (
        idad integer NOT NULL);
    PERFORM zel_primarykey('artists', 'idad');
    ALTER TABLE artists
        ADD COLUMN IF NOT EXISTS nom text;
    -- A directory entry is deleted with its links; a deleted rights holder or
    -- beneficiary only leaves the entry without its link to them.
    PERFORM zel_foreignkey('liensacteursannuaire', 'idannuaire', 'annuaire', 'idannuaire', 'CASCADE');
    PERFORM zel_foreignkey('liensacteursannuaire', 'idacteur', 'ad', 'idad', 'CASCADE');
    PERFORM zel_foreignkey('liensbenefsannuaire', 'idannuaire', 'annuaire', 'idannuaire', 'CASCADE');
    PERFORM zel_foreignkey('liensbenefsannuaire', 'idbeneficiaire', 'beneficiaires', 'idbeneficiaire', 'CASCADE');
    PERFORM zel_foreignkey('annuaire', 'idad', 'ad', 'idad', 'SET NULL');
    PERFORM zel_foreignkey('annuaire', 'idbeneficiaire', 'beneficiaires', 'idbeneficiaire', 'SET NULL');
    PERFORM zel_foreignkey('ad', 'idannuaire_main', 'annuaire', 'idannuaire', 'SET NULL');

    CREATE INDEX IF NOT EXISTS liensacteursannuaire_idacteur_idx ON liensacteursannuaire (idacteur);
    CREATE INDEX IF NOT EXISTS liensacteursannuaire_idannuaire_idx ON liensacteursannuaire (idannuaire);
    CREATE INDEX IF NOT EXISTS liensbenefsannuaire_idannuaire_idx ON liensbenefsannuaire (idannuaire);

    PERFORM zel_setowner();
END
$upgrade$;
