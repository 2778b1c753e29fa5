#pragma once

// The developer commands that write the translation and language tables back to
// their files in the program folder, and complete the translations of the types
// of rights. They use the central data module's shared datasets: user-interface
// thread only, never while another routine is using DM->qAlter.
//
// The files are tab-separated, one row a line, every line ended by CR LF. They are
// written in windows-1252 without a byte-order mark, or in UTF-8 behind its mark
// when a value holds a character windows-1252 lacks, so that nothing comes back as
// "?". A value holding a tab, beginning with a double quote or holding two of them
// is written between double quotes, its quotes doubled, the way the loaders read
// quoted fields; NULL is an empty field.

namespace kest::core {

/// Writes the rows of DM->qTranslations to ProgramFolder + "translations.csv", in
/// language, context and token order as the server sorts them, replacing the file;
/// the dataset is then on its last row. Throws UtilityError, before anything is
/// written, for a value holding a line break, and for a file that cannot be written
/// (the file then keeps what it held); DbError from the server.
void SaveTranslationsFile();

/// Writes the rows of table languages, in the server's order, to ProgramFolder +
/// "languages.csv", replacing the file. Throws as SaveTranslationsFile; throws
/// kest::db::OperationAborted, writing nothing, when the table could not be read
/// (its error was shown).
void SaveLanguagesFile();

/// Asks TranslateToken for every code of typesofrights in the short and long
/// contexts and the languages "en", "fr" and "lo", which stores each missing row
/// with its default text. A row the server refuses has its message shown by
/// TranslateToken and ends the run with kest::db::OperationAborted; the rows
/// stored before it stay. Other errors (DbError) reach the caller.
void GenerateMissingTranslations();

} // namespace kest::core
