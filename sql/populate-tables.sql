-- The standard rows of a database: the settings the start checks and the fixed
-- types and lists that the program refers to by their ids or codes. Rows are
-- only added when missing: a row the user has changed is left as it is, and
-- running the script again changes nothing.

-- The database is ready for the directory (checked at every start). Tokens are
-- compared without regard to case.
INSERT INTO settings (token, value)
SELECT 'ReadyForAnn', 'TRUE'
 WHERE NOT EXISTS (SELECT 1 FROM settings WHERE lower(token) = lower('ReadyForAnn'));

-- Kinds of group with a fixed id. 5 is the kind the catalogue import proposes.
INSERT INTO typesgroupes (idtypegroupe, nom) VALUES
    (1, 'Automatique (tag de groupe)'),
    (2, 'Disques'),
    (3, 'Films'),
    (4, 'Automatique'),
    (5, 'Import de catalogue'),
    (9, 'Import'),
    (13, 'Export'),
    (15, 'Recueils')
ON CONFLICT (idtypegroupe) DO NOTHING;

-- Kinds of agreement: 1 and 8 royalty agreements, 7 the general agreement with
-- a collecting society; the others are publishing agreements between one
-- assignor and one assignee.
INSERT INTO typescontrats (idtypecontrat, name, name_en) VALUES
    (1, 'Contrat de royalties', 'Royalty agreement'),
    (2, 'Contrat de cession et d''édition', 'Publishing agreement'),
    (3, 'Contrat de sous-édition', 'Sub-publishing agreement'),
    (7, 'Contrat général SPRD', 'General agreement with a society'),
    (8, 'Contrat de reversement', 'Royalty payback agreement')
ON CONFLICT (idtypecontrat) DO NOTHING;

-- Roles of a rights holder in a work. type: 'A' creator side, 'E' publisher
-- side (the exports read it so), 'I' performer.
INSERT INTO roles (role, libelle, libelle_en, type) VALUES
    ('A', 'Auteur', 'Author', 'A'),
    ('C', 'Compositeur', 'Composer', 'A'),
    ('AC', 'Auteur et compositeur', 'Author and composer', 'A'),
    ('CA', 'Compositeur et auteur', 'Composer and author', 'A'),
    ('AD', 'Adaptateur', 'Adapter', 'A'),
    ('AR', 'Arrangeur', 'Arranger', 'A'),
    ('E', 'Éditeur original', 'Original publisher', 'E'),
    ('CE', 'Co-éditeur original', 'Original co-publisher', 'E'),
    ('SE', 'Sous-éditeur', 'Sub-publisher', 'E'),
    ('ES', 'Éditeur administrateur', 'Administrating publisher', 'E'),
    ('ADM', 'Administrateur', 'Administrator', 'E'),
    ('I', 'Interprète', 'Performer', 'I')
ON CONFLICT (role) DO NOTHING;

-- Types of rights. Ids 1 to 15 are the statement columns td1 to td15, 16 to 20
-- the other kinds 1 to 5, 21 and 22 the master and neighbouring rights.
INSERT INTO typesofrights (idtypeofright, code) VALUES
    (1, 'DEP'), (2, 'DRM'), (3, 'PHO'), (4, 'DIV'), (5, 'ETR'),
    (6, 'PAP'), (7, 'ALB'), (8, 'LIC'),
    (9, 'ETDEP'), (10, 'ETDRM'), (11, 'ETPHO'), (12, 'ETDIV'),
    (13, 'ETPAP'), (14, 'ETALB'), (15, 'ETLIC'),
    (16, 'A1'), (17, 'A2'), (18, 'A3'), (19, 'A4'), (20, 'A5'),
    (21, 'MAS'), (22, 'VOI')
ON CONFLICT (idtypeofright) DO NOTHING;

-- The list that maps label names to their SCPP label ids in the sound
-- recording declarations; its items are the user's.
INSERT INTO lists (listname) VALUES ('Label codes SCPP')
ON CONFLICT (listname) DO NOTHING;
