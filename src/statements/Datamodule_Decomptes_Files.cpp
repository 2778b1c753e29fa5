// The statement's language and the statement files: the lines as text or
// workbook, the Counterpoint and ZePublisher workbooks and the MusicMaestro
// ".roy" file. Rights holders load these files into their own royalty
// software, so every column, width, type and encoding below is fixed.
#include "statements/Datamodule_Decomptes.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "core/zelExporter.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookWriter.h"
#include "statements/RoyRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <utility>

namespace kest::statements {

using kest::db::PgQuery;
using kest::sheet::WorkbookWriter;

namespace {

// A function and not a constant, so the text is looked up when the error occurs. The %s takes the
// folder, and a translated text has to keep it.
QString Str_CannotCreateFolder()
{
    return kest::LangText(QStringLiteral("@Datamodule_Decomptes.Str_CannotCreateFolder"),
                          QStringLiteral("Impossible de créer le dossier %s"));
}

// The first %s takes the path and the second the reason; a translation must keep both in that
// order.
QString Str_CannotWriteFile()
{
    return kest::LangText(QStringLiteral("@Datamodule_Decomptes.Str_CannotWriteFile"),
                          QStringLiteral("Impossible d'écrire le fichier %s : %s"));
}

QString text(const PgQuery *q, const char *name)
{
    return q->field(QString::fromLatin1(name)).asString();
}

// Turns a failed save, which the writer reports only as a return value, into an exception. Without
// this check an export would return the name of a file that was not written.
void saveWorkbook(WorkbookWriter &book, const QString &path, WorkbookWriter::FileFormat format)
{
    const auto saved = book.save(path, format);
    if (!saved)
        throw UtilityError(Fmt(Str_CannotWriteFile(), QDir::toNativeSeparators(path), saved.error));
}

/// A type-of-right code or caption and its English text.
const std::pair<const char *, const char *> kEnglishLabels[] = {
    {"COCV", "Sacem Code"},
    {"Titre", "Title"},
    {"Type", "Type"},
    {"Répartition", "Distribution"},
    {"Provenance", "Source"},
    {"Quantité", "Qty"},
    {"Montant collecté", "Amount Collected"},
    {"Votre part", "Your share"},
    {"Montant dû", "Amount due"},
    {"Auteurs", "Authors"},
    {"% reçu", "% received"},
    {"Catalogue", "Catalogue"},
    {"Pays", "Country"},
    {"Fournisseur", "Provider"},
    {"DEP", "PERF"},
    {"ETDEP", "PERF"},
    {"DRM", "MCHPRF"},
    {"ETDRM", "MCHPRF"},
    {"PHO", "MECH"},
    {"PHONO", "MECH"},
    {"ETPHO", "MECH"},
    {"ETPHONO", "MECH"},
    {"DIV", "OTHER"},
    {"ETDIV", "OTHER"},
    {"ETR", "FORGN"},
    {"PAP", "SHEET"},
    {"ETPAP", "SHEET"},
    {"ALB", "FOLIO"},
    {"ETALB", "FOLIO"},
    {"LIC", "LICEN"},
    {"ETLIC", "LICEN"},
};

/// A percentage as ZePublisher reads it: four decimals, a point, "%".
QString percentText(double value)
{
    // QString::number ignores the user's regional settings, so the separator is a point on every
    // machine: 12.5 gives "12.5000%".
    return QString::number(value, 'f', 4) + u'%';
}

} // namespace

// English applies if either the holder or the company asks for it; the company's setting cannot
// turn off a holder's own choice. Both queries must stand on the rows of the current statement,
// since the texts, file names and country names of the exports depend on this answer.
bool TDMDecomptes::StatementInEnglish() const
{
    return qAD->field(QStringLiteral("enanglais")).asBool()
           || qSoc->field(QStringLiteral("stmt_everyonewantsenglish")).asBool();
}

// Looks a token up in the "Statement" texts, in English or in the local language, whichever the
// statement uses.
QString TDMDecomptes::Translate(const QString &token) const
{
    return kest::core::TranslateToken(StatementInEnglish() ? QStringLiteral("en") : QStringLiteral("lo"),
                                      QStringLiteral("Statement"), token);
}

// Replaces a caption or a right's code by its English form from the table above; a statement in
// the local language gets it back unchanged. Several codes share one English text, DEP and ETDEP
// both becoming PERF, so the result cannot be turned back into the code.
QString TDMDecomptes::TranslateLabel(const QString &label) const
{
    if (!StatementInEnglish())
        return label;
    // The comparison is exact and the first match wins. The table holds UTF-8 bytes, hence the
    // conversion, without which captions such as "Quantité" might not match. A label that is not
    // listed, for example "A1", is returned as it came.
    for (const auto &[local, english] : kEnglishLabels)
        if (label == QString::fromUtf8(local))
            return QString::fromUtf8(english);
    return label;
}

// Composes the full path of an export and, as a side effect, creates the folder it belongs in.
// Initials "KE", holder "Trio" with idad 42, period "1T2023", currency "EUR" and suffix ".csv"
// give "KE_Trio_{42}_", then the kind of statement, then "_1T2023_EUR.csv". The number in braces
// keeps two holders of the same name from overwriting each other's files.
QString TDMDecomptes::ExportFileName(const QString &devise, const QString &suffixe)
{
    const bool english = StatementInEnglish();
    const QString periodLabel = text(qPeriodes, english ? "subtitle_en_short" : "subtitle_lo_short");

    QString name = text(qAD, "nom");
    const QString label = text(qAD, "libelledecompte");
    if (!label.isEmpty())
        name += QStringLiteral(" - ") + label;

    const QString kind = Translate(qAD->field(QStringLiteral("issociete")).asBool() ? QStringLiteral("Royalty statement")
                                                                                    : QStringLiteral("Note d'auteur"));

    QString subFolder;
    // With the setting off, or a company name that is empty once cleaned, the subfolder stays
    // empty and the files go directly into ExportDir.
    if (kest::core::DM->fCfg->field(QStringLiteral("stmt_storeinsubdirbycompany")).asBool()) {
        subFolder = CleanFileName(text(qSoc, "nom"));
        // The company's name comes from the database: cleaned to "." or "..",
        // it would name ExportDir itself or the folder above it.
        if (subFolder == u"." || subFolder == u"..")
            subFolder = QStringLiteral("_");
    }

    const QString folder = IncludeTrailingBackslashEx(ExportDir) + subFolder;
    // mkdir creates a single level. A missing subfolder is added, but if ExportDir itself is
    // missing as well the call fails and the export stops here, before anything is written.
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder))
        throw UtilityError(Fmt(Str_CannotCreateFolder(), QDir::toNativeSeparators(folder)));

    // Names and labels come from the database, so the finished name is cleaned as a whole. The
    // folder is put in front only afterwards and does not go through the cleaning.
    const QString fileName = CleanFileName(
        Fmt(QStringLiteral("%s_%s_{%s}_%s_%s_%s%s"), text(qSoc, "initiales"), name, text(qAD, "idad"), kind,
            periodLabel, devise, suffixe));
    QString result = IncludeTrailingBackslashEx(ExportDir);
    if (!subFolder.isEmpty())
        result += subFolder + u'/';
    return result + fileName;
}

// Writes one row per statement line, as a workbook or as text, through the same column list.
// Columns are declared first, then the header is written, then each row is filled by column key
// and closed, and the file is saved at the end. The return value is the path of the saved file.
QString TDMDecomptes::ExportCSV(bool wantxls, const QString &wanteddevise)
{
    const bool english = StatementInEnglish();
    TZelExporter ex;
    ex.FWantExcel = wantxls;
    // The text form is separated by tabs although its name ends in ".csv"; readers of the file
    // depend on that.
    ex.FDelimiter = u'\t';
    ex.FCsvUTF8 = true;
    ex.FFileName = ExportFileName(wanteddevise, wantxls ? QStringLiteral(".xlsx") : QStringLiteral(".csv"));

    ex.AddString(QStringLiteral("payeecode"), QStringLiteral("PayeeCode"));
    ex.AddString(QStringLiteral("payeename"), QStringLiteral("PayeeName"));
    ex.AddString(QStringLiteral("accountcode"), QStringLiteral("AccountCode"));
    ex.AddString(QStringLiteral("accountname"), QStringLiteral("AccountName"));
    ex.AddString(QStringLiteral("workcode1type"), QStringLiteral("WorkCode1Type"));
    ex.AddString(QStringLiteral("workcode1code"), QStringLiteral("WorkCode1Code"));
    ex.AddString(QStringLiteral("workcode2type"), QStringLiteral("WorkCode2Type"));
    ex.AddString(QStringLiteral("workcode2code"), QStringLiteral("WorkCode2Code"));
    ex.AddString(QStringLiteral("workcode3type"), QStringLiteral("WorkCode3Type"));
    ex.AddString(QStringLiteral("workcode3code"), QStringLiteral("WorkCode3Code"));
    ex.AddString(QStringLiteral("worktitle"), QStringLiteral("WorkTitle"));
    ex.AddString(QStringLiteral("composersauthors"), QStringLiteral("ComposersAuthors"));
    ex.AddString(QStringLiteral("publishers"), QStringLiteral("Publishers"));
    ex.AddString(QStringLiteral("country"), QStringLiteral("Country"));
    ex.AddInteger(QStringLiteral("tisn"), QStringLiteral("TisN"));
    ex.AddDate(QStringLiteral("date"), QStringLiteral("Date"));
    ex.AddString(QStringLiteral("thirdparty"), QStringLiteral("Third party"));
    ex.AddString(QStringLiteral("typeofrightcode"), QStringLiteral("TypeOfRightCode"));
    ex.AddString(QStringLiteral("typeofrighttext"), QStringLiteral("TypeOfRightText"));
    ex.AddString(QStringLiteral("familyofright"), QStringLiteral("FamilyOfRight"));
    ex.AddString(QStringLiteral("source"), QStringLiteral("Source"));
    ex.AddString(QStringLiteral("albumref"), QStringLiteral("AlbumRef"));
    ex.AddString(QStringLiteral("filmtitle"), QStringLiteral("FilmTitle"));
    ex.AddString(QStringLiteral("episodetitle"), QStringLiteral("EpisodeTitle"));
    ex.AddInteger(QStringLiteral("units"), QStringLiteral("Units"));
    ex.AddFloat(QStringLiteral("sharecollected"), QStringLiteral("ShareCollected"));
    ex.AddFloat(QStringLiteral("amountcollected"), QStringLiteral("AmountCollected"));
    ex.AddFloat(QStringLiteral("yourshare"), QStringLiteral("YourShare"));
    ex.AddFloat(QStringLiteral("amountdue"), QStringLiteral("AmountDue"));
    ex.AddString(QStringLiteral("currency"), QStringLiteral("Currency"));
    // The declarations above set the order of the columns in the file, so they must all come
    // before the header.
    ex.WriteHeader();

    // The payee is the holder of the statement and the same on each row, so it is read once. The
    // account comes from the line itself, because a line may belong to another account than the
    // payee's.
    const QString payeeCode = text(qAD, "idad");
    const QString payeeName = text(qAD, "nom");
    const auto value = [this](const char *name) { return qbm->field(QString::fromLatin1(name)).value(); };
    // Keeps NULL apart from zero: an unknown amount or percentage is passed on as an empty value
    // and not as 0.
    const auto number = [this](const char *name) -> QVariant {
        const kest::db::PgField f = qbm->field(QString::fromLatin1(name));
        return f.isNull() ? QVariant() : QVariant(f.asFloat());
    };
    // The loop uses the shared query of the lines itself. It rewinds first, so the starting
    // position does not matter, but it leaves the query at its end; code that needs a current line
    // afterwards must move it again.
    for (qbm->first(); !qbm->eof(); qbm->next()) {
        ex.SetValue(QStringLiteral("payeecode"), payeeCode);
        ex.SetValue(QStringLiteral("payeename"), payeeName);
        ex.SetValue(QStringLiteral("accountcode"), text(qbm, "idadreel"));
        ex.SetValue(QStringLiteral("accountname"), text(qbm, "nomadreel"));
        ex.SetValue(QStringLiteral("workcode1type"), text(qbm, "extracodetype"));
        ex.SetValue(QStringLiteral("workcode1code"), text(qbm, "extracode"));
        // The type of the second and third code is fixed text and is written even when the line
        // has no such code.
        ex.SetValue(QStringLiteral("workcode2type"), QStringLiteral("ISWC"));
        ex.SetValue(QStringLiteral("workcode2code"), text(qbm, "codeiswc"));
        ex.SetValue(QStringLiteral("workcode3type"), QStringLiteral("SACEMcode"));
        ex.SetValue(QStringLiteral("workcode3code"), text(qbm, "codecocv"));
        ex.SetValue(QStringLiteral("worktitle"), text(qbm, "titrefull"));
        ex.SetValue(QStringLiteral("composersauthors"), text(qbm, "nomsauteurs"));
        ex.SetValue(QStringLiteral("publishers"), text(qbm, "nomsediteurs"));
        ex.SetValue(QStringLiteral("country"), text(qbm, english ? "nompays_en" : "nompays"));
        ex.SetValue(QStringLiteral("tisn"), value("tisn"));
        // A line without a date is day zero of the date counting, as the
        // readers of these files have always received it.
        const QDate date = qbm->field(QStringLiteral("dateorigine")).asDate();
        ex.SetValue(QStringLiteral("date"), date.isValid() ? date : QDate(1899, 12, 30));
        ex.SetValue(QStringLiteral("thirdparty"), text(qbm, "nomtiers"));
        ex.SetValue(QStringLiteral("typeofrightcode"), text(qbm, "torshort"));
        ex.SetValue(QStringLiteral("typeofrighttext"), text(qbm, "torlong"));
        ex.SetValue(QStringLiteral("familyofright"), text(qbm, "familyname"));
        ex.SetValue(QStringLiteral("source"), text(qbm, "provenance"));
        ex.SetValue(QStringLiteral("albumref"), text(qbm, "refalbum"));
        const QString production = text(qbm, "contrattiredufilm");
        // The production the contract is drawn from takes precedence; the line's own film title is
        // used only when that one is empty.
        ex.SetValue(QStringLiteral("filmtitle"), production.isEmpty() ? text(qbm, "filmtitle") : production);
        ex.SetValue(QStringLiteral("episodetitle"), text(qbm, "episodetitle"));
        ex.SetValue(QStringLiteral("units"), value("quantite"));
        ex.SetValue(QStringLiteral("sharecollected"), number("qprecue"));
        ex.SetValue(QStringLiteral("amountcollected"), number("montant"));
        ex.SetValue(QStringLiteral("yourshare"), number("qp"));
        ex.SetValue(QStringLiteral("amountdue"), number("du"));
        ex.SetValue(QStringLiteral("currency"), text(qbm, "devise"));
        // Closes the row. A value set after this call would belong to the next line.
        ex.NewLine();
    }
    try {
        // The exporter has its own exception type. It is translated here so that callers meet the
        // same UtilityError, with path and reason, as from the other exports.
        ex.SaveFile();
    } catch (const EZelExportError &e) {
        throw UtilityError(Fmt(Str_CannotWriteFile(), QDir::toNativeSeparators(ex.FFileName), QString::fromUtf8(e.what())));
    }
    return ex.FFileName;
}

// Fills the fixed grid of 38 columns from the statement lines. All the headings are written, but
// only some columns have data here; the others stay blank and must not be removed, since later
// columns would then move.
QString TDMDecomptes::ExportExcelCounterpoint(const QString &wanteddevise)
{
    static const char *const headers[] = {
        "Member Reference", "Member Name", "Work Number", "Song Title", "Song Composer(s)", "Catalog No", "Units",
        "Source of Income", "Percentage Received", "Income Type", "Amount", "Date From (MM/YYYY)",
        "Date To (MM/YYYY)", "Territory", "Extra Info", "Wholesale Price", "Retail Price", "Dealer Price",
        "Secondary Title", "Production", "Production Code", "Episode", "Episode Code", "ISWC",
        "Duration (Number of seconds)", "Usage", "ISRC", "Artist", "Exploitation Source Name", "Usage Count",
        "Exploitation Source Code", "Time of Day", "IPI", "Instrumental or Vocal Use", "ISAN", "Album",
        "Right Owner", "Owner Role"};
    const QString fileName = ExportFileName(wanteddevise, QStringLiteral("-maestro.xls"));
    const bool english = StatementInEnglish();

    WorkbookWriter book;
    const int sheet = book.addSheet();
    int column = 0;
    for (const char *header : headers)
        book.writeText(sheet, 0, column++, QString::fromLatin1(header));

    // Zero-based column numbers named after the letters a spreadsheet shows: C is 2, K is 10, N is
    // 13. The jumps in the list skip columns that are left blank. N is "Territory", T "Production"
    // and V "Episode" in the headings above.
    enum Col { C = 2, D, E, F, G, H, I, J, K, N = 13, T = 19, V = 21 };
    int row = 1;
    for (qbm->first(); !qbm->eof(); qbm->next(), ++row) {
        book.writeText(sheet, row, C, text(qbm, "extracode"));
        book.writeText(sheet, row, D, text(qbm, "titrefull"));
        book.writeText(sheet, row, E, text(qbm, "nomsauteurs"));
        book.writeText(sheet, row, F, text(qbm, "refalbum"));
        book.writeNumber(sheet, row, G, double(qbm->field(QStringLiteral("quantite")).asInt64()));
        book.writeText(sheet, row, H, text(qbm, "provenance"));
        book.writeNumber(sheet, row, I, qbm->field(QStringLiteral("qprecue")).asFloat());
        // The code is written in English only on an English statement: DEP becomes PERF there and
        // remains DEP otherwise.
        book.writeText(sheet, row, J, TranslateLabel(text(qbm, "codetypedroits")));
        book.writeNumber(sheet, row, K, qbm->field(QStringLiteral("du")).asFloat());
        book.writeText(sheet, row, N, text(qbm, english ? "nompays_en" : "nompays"));
        book.writeText(sheet, row, T, text(qbm, "contrattiredufilm"));
        book.writeText(sheet, row, V, text(qbm, "episodetitle"));
    }
    book.fitColumnWidths(sheet, 0, 9, 6, 60);
    saveWorkbook(book, fileName, WorkbookWriter::FileFormat::Xls);
    return fileName;
}

// Writes the lines as 25 columns addressed by number, in the order of the headings. Names, codes,
// dates and percentages go in as text, quantities and amounts as numbers. A new heading in the
// middle would shift every number used below.
QString TDMDecomptes::ExportZePub(const QString &wanteddevise)
{
    static const char *const headers[] = {
        "ZPDBID", "ZPROYID", "PayeeCode", "PayeeName", "AccountNum", "AccountName", "RoyPeriodFrom", "RoyPeriodTo",
        "ZPWRKCODE", "WorkTitle", "ComposersAuthors", "SourceIncCode", "SourceInc", "TypeRight", "CatalogNumber",
        "CatalogTitle", "CatalogType", "QtyDuration", "CollectedShare", "GrossAmountSty", "PaidToOtherIP",
        "NetAmountSty", "ClientShare", "ClientAmount", "CueExport"};
    const QString fileName = ExportFileName(wanteddevise, QStringLiteral("_zp.xlsx"));
    const bool english = StatementInEnglish();

    WorkbookWriter book;
    const int sheet = book.addSheet();
    int column = 0;
    for (const char *header : headers)
        book.writeText(sheet, 0, column++, QString::fromLatin1(header));

    const QString payeeCode = text(qAD, "idad");
    const QString payeeName = text(qAD, "nom");
    // Identifies the statement by period and payee: "1T2023" and 42 give "1T202342", the same on
    // every row of the file. The label follows the language of the statement, so the identifier
    // does too.
    const QString royId = text(qPeriodes, english ? "subtitle_en_short" : "subtitle_lo_short") + payeeCode;
    // Eight digits, year first: 31 March 2023 is "20230331". A missing date gives an empty text.
    const QString from = qPeriodes->field(QStringLiteral("datemin")).asDate().toString(QStringLiteral("yyyyMMdd"));
    const QString to = qPeriodes->field(QStringLiteral("datemax")).asDate().toString(QStringLiteral("yyyyMMdd"));

    int row = 1;
    for (qbm->first(); !qbm->eof(); qbm->next(), ++row) {
        const auto put = [&](int c, const QString &value) { book.writeText(sheet, row, c, value); };
        const auto num = [&](int c, double value) { book.writeNumber(sheet, row, c, value); };
        const double montant = qbm->field(QStringLiteral("montant")).asFloat();
        put(0, payeeName);
        put(1, royId);
        put(2, payeeCode);
        put(3, payeeName);
        put(4, text(qbm, "idadreel"));
        put(5, text(qbm, "nomadreel"));
        put(6, from);
        put(7, to);
        // The prefix makes the work number a code of its own kind: work 812 is written as
        // "idoeu812".
        put(8, QStringLiteral("idoeu") + text(qbm, "idoeu"));
        put(9, text(qbm, "titrefull"));
        put(10, text(qbm, "nomsauteurs"));
        put(11, text(qbm, "typedroits"));
        put(12, text(qbm, "torlong"));
        put(13, text(qbm, "torshort"));
        put(14, text(qbm, "refalbum"));
        put(15, text(qbm, "provenance"));
        put(16, text(qbm, "familyname"));
        num(17, double(qbm->field(QStringLiteral("quantite")).asInt64()));
        const kest::db::PgField qprecue = qbm->field(QStringLiteral("qprecue"));
        // Without a known percentage the cell is not written at all, so it stays empty instead of
        // showing "0.0000%".
        if (!qprecue.isNull())
            put(18, percentText(qprecue.asFloat()));
        num(19, montant);
        // Nothing is deducted for other parties, which is why the gross column before this one and
        // the net column after it carry the same amount.
        put(20, QStringLiteral("0"));
        num(21, montant);
        put(22, percentText(qbm->field(QStringLiteral("qp")).asFloat()));
        num(23, qbm->field(QStringLiteral("du")).asFloat());
        num(24, 1);
    }
    saveWorkbook(book, fileName, WorkbookWriter::FileFormat::Xlsx);
    return fileName;
}

// Produces two files: the list of types of right, then the ".roy" file with one fixed-length
// record per line. UseAS400 selects between two record layouts that differ in length, field order
// and position of the signs. The records are collected in memory and written in one go. If the
// list cannot be saved, the exception ends the export before the second file is begun.
QString TDMDecomptes::ExportMaestro(const QString &wanteddevise, bool UseAS400)
{
    // The side workbook: every type of right with its record number and names,
    // for the user to set up the royalty software. It always sits directly in
    // ExportDir and is rewritten for every statement.
    const QString typesName = IncludeTrailingBackslashEx(ExportDir) + QStringLiteral("Le Kest - ROY types of rights.xlsx");
    {
        // q1 is a general query that may still hold an earlier statement and its parameters, so it
        // is closed and emptied before the new text is set. It is closed again as soon as the rows
        // have been read.
        q1->close();
        q1->clearBindings();
        // Every name falls back on the type's own code when its translation is missing or consists
        // of spaces, so no cell of the list is blank for want of a translation. LIMIT 1 keeps each
        // inner query to one row, which PostgreSQL requires where a single value is expected.
        q1->setSql(QStringLiteral(
            "SELECT tor.idtypeofright, tor.code,"
            " COALESCE((SELECT NULLIF(TRIM(t.translation), '') FROM translations t WHERE t.context = 'Statement'"
            "   AND t.token = '_tor_' || tor.code AND t.language = 'en' LIMIT 1), tor.code) AS en_code,"
            " COALESCE((SELECT NULLIF(TRIM(t.translation), '') FROM translations t WHERE t.context = 'Statement'"
            "   AND t.token = '_tor_long_' || tor.code AND t.language = 'en' LIMIT 1), tor.code) AS en_text,"
            " COALESCE((SELECT NULLIF(TRIM(t.translation), '') FROM translations t WHERE t.context = 'Statement'"
            "   AND t.token = '_tor_' || tor.code AND t.language = 'lo' LIMIT 1), tor.code) AS lo_code,"
            " COALESCE((SELECT NULLIF(TRIM(t.translation), '') FROM translations t WHERE t.context = 'Statement'"
            "   AND t.token = '_tor_long_' || tor.code AND t.language = 'lo' LIMIT 1), tor.code) AS lo_text"
            " FROM typesofrights tor ORDER BY tor.idtypeofright"));
        q1->open();
        WorkbookWriter book;
        const int sheet = book.addSheet();
        const char *const headers[] = {"Type of Right", "English code", "English description", "Local code",
                                       "Local description"};
        // Row numbers start at zero: the headings stand on the third row and the types follow from
        // the fourth, with the first two rows left empty.
        for (int c = 0; c < 5; ++c)
            book.writeText(sheet, 2, c, QString::fromLatin1(headers[c]));
        int row = 3;
        for (q1->first(); !q1->eof(); q1->next(), ++row) {
            // The listed number is the identifier plus 20, so type 5 appears as "25". The user
            // matches it with the type number in the records, so this offset and TypeNumber have
            // to stay in agreement.
            book.writeText(sheet, row, 0, QString::number(20 + q1->field(QStringLiteral("idtypeofright")).asInt64()));
            book.writeText(sheet, row, 1, text(q1, "en_code"));
            book.writeText(sheet, row, 2, text(q1, "en_text"));
            book.writeText(sheet, row, 3, text(q1, "lo_code"));
            book.writeText(sheet, row, 4, text(q1, "lo_text"));
        }
        q1->close();
        saveWorkbook(book, typesName, WorkbookWriter::FileFormat::Xlsx);
    }

    const QString royName = ExportFileName(wanteddevise, QStringLiteral(".roy"));
    const QDate datemin = qPeriodes->field(QStringLiteral("datemin")).asDate();
    const QDate datemax = qPeriodes->field(QStringLiteral("datemax")).asDate();
    // Month and two-digit year: March 2023 is "0323". An invalid date gives an empty text, which
    // the record replaces further down.
    const QByteArray periodFrom = datemin.toString(QStringLiteral("MMyy")).toLatin1();
    const QByteArray periodTo = datemax.toString(QStringLiteral("MMyy")).toLatin1();
    // Length of one record without its line end. It is the sum of all field widths of the layout,
    // so a changed width must be carried over here or every export will stop at the check below.
    const int recordLength = UseAS400 ? 751 : 349;

    QByteArray out;
    for (qbm->first(); !qbm->eof(); qbm->next()) {
        using namespace roy;
        const QString title = text(qbm, "titrefull");
        const QString work = text(qbm, "idoeu");
        const QString typeCode = text(qbm, "codetypedroits");
        const QString authors = text(qbm, "nomsauteurs");
        const QString qprecue = text(qbm, "qprecue"); // NULL reads as 0
        const QString montant = text(qbm, "montant");
        const QString quantite = text(qbm, "quantite");
        const QString du = text(qbm, "du");
        const QString qp = text(qbm, "qp");
        // Two characters in both layouts; the record lengths count on it.
        const QByteArray type = TypeNumber(qbm->field(QStringLiteral("typedroits")).asInteger());

        QByteArray r;
        r.reserve(recordLength);
        // The first layout, 349 characters. Position is all that tells the fields apart, so every
        // piece must have its full width and keep its place, including the runs of zeros. Each
        // sign stands before its number here, while the other layout puts it after.
        if (!UseAS400) {
            r += "0000";
            r += "000000";
            r += "3";
            r += "0000";
            r += Text(title, 50);
            r += Number(work, 6);
            r += Text(typeCode, 35);
            r += Text(authors, 40);
            r += Text(typeCode, 3);
            r += type;
            r += Text(text(qbm, "refalbum"), 15);
            // Four zeros take the place of a missing date; an empty text would pull all the
            // following fields four places to the left.
            r += periodFrom.isEmpty() ? QByteArray("0000") : periodFrom;
            r += periodTo.isEmpty() ? QByteArray("0000") : periodTo;
            r += Text(text(qbm, "terr3lettercode"), 4);
            r += "Kest";
            r += "010000";
            r += Number(Scaled(qprecue, 2), 5);
            r += Sign(montant);
            r += Number(Scaled(montant, 2), 10);
            r += Sign(montant);
            // An empty quantity is made "0" before it is brought to ten places.
            r += Number(quantite.isEmpty() ? QStringLiteral("0") : quantite, 10);
            r += Sign(du);
            r += Number(Scaled(du, 2), 10);
            r += "00000";
            r += Number(Scaled(qp, 3), 5);
            // The software reads every amount of this layout as euros.
            r += "EUR";
            r += Text(text(qbm, "filmtitle"), 60);
            // The work number appears twice in this record, first with six places and here with
            // seven.
            r += Number(work, 7);
            r += "0000000000000000000000000000";
            r += Text(typeCode, 4);
            r += "0000";
            r += "0000000";
        } else {
            r += "0000";
            r += "000000";
            r += "1";
            r += "000000";
            r += Text(title, 50);
            r += Number(work, 7);
            r += Text(typeCode, 40);
            r += Text(authors, 40);
            r += Text(typeCode, 4);
            r += type;
            // This layout carries neither album reference nor period: fifteen blanks and eight
            // zeros stand where the other one has them after the type number.
            r += QByteArray(15, ' ');
            r += "00000000";
            r += "0000";
            r += Number(Scaled(qprecue, 2), 6);
            r += "0000";
            r += Number(Scaled(montant, 2), 15);
            r += Sign(montant);
            r += Number(quantite.isEmpty() ? QStringLiteral("0") : quantite, 7);
            r += Sign(quantite);
            r += Number(Scaled(du, 2), 15);
            r += Sign(du);
            r += Number(Scaled(qp, 3), 6);
            r += "000000";
            r += Number(Scaled(qprecue, 2), 6);
            r += "  ";
            r += "00";
            r += Text(text(qbm, "provenance"), 240);
            r += QByteArray(24, ' ');
            // The country's local name is used here whatever the language of the statement, unlike
            // in the other exports.
            r += Text(text(qbm, "nompays"), 20);
            r += QByteArray(101, ' ');
            r += Text(authors, 100);
            r += "0000000";
        }
        // Catches any field that came out too long or too short. One character too many would
        // shift everything after it and the receiving software would read wrong amounts. The
        // exception comes before the ".roy" file is opened, so no part of it is written; the list
        // of types has already been saved by then.
        if (r.size() != recordLength)
            throw EAssertionFailed(QStringLiteral("ExportMaestro: record of %1 characters").arg(r.size()));
        out += r;
        // The line end comes on top of the checked length, so a record takes 351 or 753 bytes in
        // the file.
        out += "\r\n";
    }

    // QSaveFile writes to a temporary file and puts it in place only on commit. If opening,
    // writing or committing fails, an earlier file of that name is left as it was. The test on the
    // size also catches a partial write. A statement without lines gives an empty file, not an
    // error.
    QSaveFile file(royName);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        throw UtilityError(Fmt(Str_CannotWriteFile(), QDir::toNativeSeparators(royName), file.errorString()));
    // Both paths are returned in one string, the list of types first, joined by "¤ROYTOR¶". A
    // caller has to split at exactly this marker to get at the ".roy" file.
    return typesName + QStringLiteral("\u00A4ROYTOR\u00B6") + royName;
}

} // namespace kest::statements
