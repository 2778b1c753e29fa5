/*
 * Fills a test database with twelve works and the rows around them, in one batch of SQL run on the
 * caller's connection. Several rows are near misses of one another, differing in a share, in
 * letter case or in a code, so a list test can tell a right match from a close one. Ids are fixed
 * numbers that tests can name directly, so a changed or added row can alter the set of works a
 * criterion is expected to find.
 */
#pragma once

// A small catalogue of works made for the works list tests: every search criterion
// and quality check finds a known set of works in it.

#include "TestDatabase.h"

namespace kest::test {

// Uses plain INSERTs with fixed ids, so call it once, on a database whose tables do not hold these
// ids yet; a second call would insert the same ids again.
inline void seedWorksCatalogue(const TestDatabase &db)
{
    // Works 3 and 4 sit on the first and last minute of March 2024 and work 5 on the next day,
    // which tests the bounds of a date range. Titles 1 and 5 differ by letter case and a leading
    // blank; the lyrics of 2 are two blanks, not NULL. Works 1 and 3 share a filled ISWC, 4 and 5
    // an empty one. Works 10 and 11 differ in performance shares (50/50 against 60/40), not in
    // mechanical ones. Explicit ids do not advance a PostgreSQL sequence, hence the closing
    // fixsequence call on nine tables.
    db.exec(R"sql(
INSERT INTO societes (idsociete, nom) VALUES (1, 'Zel Music'), (2, 'Autre');
INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'SACEM'), (2, 'GEMA'), (3, 'Label');
INSERT INTO thirdpartysprd (idthirdparty, idsprd) VALUES (1, 58), (2, 35);
INSERT INTO ad (idad, nom, shortname) VALUES
  (1, 'DUPONT Jean', 'Dupont'), (2, 'MARTIN Paul', 'Martin'), (3, 'EDITIONS X', 'EdX'), (4, 'Singer', 'Singer');
INSERT INTO oeu (idoeu, titrelong, created, workstatus, cotage, interprete, fromalbum, contrattiredufilm,
                 observations, idimport, idsociete, idthirdparty, cocv, repnom1, repnom2, lyrics) VALUES
  (1, 'La nuit', '2024-01-10 09:00', NULL, 'A12-3', 'Jean Martin', 'Best of', 'Le grand film', 'note urgente',
   10, 1, 1, 'C1', ' Dupont ', NULL, 'la la'),
  (2, 'Été indien', '2024-02-15 18:30', NULL, 'ABC', 'Joe', 'Hits', NULL, NULL, 11, 2, NULL, NULL,
   NULL, 'X', '  '),
  (3, 'Nuit blanche', '2024-03-01 00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL, NULL),
  (4, 'Belle', '2024-03-31 23:59', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (5, ' LA NUIT', '2024-04-01 12:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (6, 'Lost song', '2024-01-01', 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (7, 'Imported', '2024-01-01', 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (8, 'Twin', '2023-06-01', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (9, 'Twin', '2023-06-02', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (10, 'Pair', '2023-06-03', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (11, 'Pair', '2023-06-04', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (123, 'Numbered', '2023-01-01', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO subtitles (idoeu, title) VALUES (4, 'Belle nuit');
-- Copyright lines. 8 and 9: same holders, same shares, inserted in other orders;
-- 10 and 11: same holders, other shares; 3: a single line.
INSERT INTO copyrightad (idoeu, idad, role, perfowned, mechowned) VALUES
  (1, 1, 'A', 50, 0), (1, 3, 'E', 50, 100), (1, 4, 'I', 0, 0), (1, 2, 'C', 0, 0),
  (3, 2, 'C', 100, 100),
  (8, 1, 'A', 60, 0), (8, 2, 'C', 40, 100),
  (9, 2, 'C', 40, 100), (9, 1, 'A', 60, 0),
  (10, 1, 'A', 50, 50), (10, 3, 'E', 50, 50),
  (11, 3, 'E', 40, 50), (11, 1, 'A', 60, 50),
  (2, 3, 'CE', 100, 100), (2, 2, 'A', 0, 0);
INSERT INTO royaltiesad (idoeu, idad) VALUES (2, 2), (2, 3), (10, 1);
INSERT INTO agreements (idagreement, idtypecontrat, libelle) VALUES (1, 2, 'Edition');
INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Catalogue A');
INSERT INTO groupes (idgroupe, nom, idagreement) VALUES (2, 'Sous contrat', 1);
INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 1), (1, 3), (2, 4);
INSERT INTO tags (idtag, name, objecttype) VALUES (1, 'Rock', 'W'), (2, 'Vieux', 'G');
INSERT INTO taglinks (idtag, idoeu) VALUES (1, 2), (1, 8);
INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES
  (1, 'ISWC', 'T-123'), (1, 'ISRC', 'fr-xx-1'), (2, 'SACEMcode', 'FR99'), (3, 'ISWC', 'T-123'),
  (4, 'ISWC', ''), (5, 'ISWC', '');
INSERT INTO rights (idoeu) VALUES (1);
INSERT INTO imports (idimport) VALUES (100), (101), (102);
-- Work 1: SACEM accepted it, then sent an RA (ignored); GEMA refused it.
INSERT INTO importdetails (idoeu, idthirdparty, ackcode, idimport) VALUES
  (1, 1, 'AS', 100), (1, 1, 'RA', 102), (1, 2, 'RJ', 101), (1, 2, '', 102);
INSERT INTO exports (idexport, observations, idthirdparty) VALUES (1, 'CWR', 1), (2, 'CWR', 3), (3, 'MLC', 2);
INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (1, 1), (2, 1), (3, 1);
SELECT fixsequence(t) FROM unnest(ARRAY['societes', 'thirdparty', 'ad', 'oeu', 'agreements', 'groupes', 'tags',
                                        'imports', 'exports']) AS t;
)sql");
}

} // namespace kest::test
