// The text engines: delimited and fixed-width files in UTF-8, UTF-16 and
// windows-1252 through the file-read, memory-map and stream engines, and the
// text helpers behind them.

#include "importengine/zelImporter.h"
#include "importengine/zelImporterText.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::importengine;

namespace {

// Owns a temporary directory that is removed with the object. Tests declare it before the
// importer, so the importer is destroyed first and the files outlive their reader.
class Files
{
public:
    // Writing a name again replaces the old content. The local QFile closes on return, so the
    // bytes are on disk before an importer opens the path.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Builds the path without creating anything, which is how a test names a missing file.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

QByteArray utf16le(const QString &text, bool bom)
{
    QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    // QString counts 16-bit units, hence two bytes for each. They are copied in the host's byte
    // order, so the result is little-endian on a little-endian machine.
    out.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return out;
}

/// The text at a position of a line, "<null>" for Null.
QString at(TImporter &imp, int line, int start, int length = 0, int rowDelta = 0, bool keepCrLf = false)
{
    // Moves the importer's current line and leaves it there. A test that then calls a method
    // reading the current line has to set it again. Lines count from 0 but start counts from 1: a
    // field number in delimited text, a character position in fixed-width text.
    imp.currligne = line;
    const ImpVariant v = imp.GetStringAtPos(start, length, rowDelta, keepCrLf);
    return v.isNull() ? QStringLiteral("<null>") : v.text();
}

// Call this before OpenInputFile, which reads the file under these settings. A delimiter of
// QChar(0) asks for detection.
void csvImporter(TImporter &imp, impEngine engine, const QString &encoding, QChar delim = QLatin1Char(';'))
{
    imp.FileType = ftCSV;
    imp.Engine = engine;
    imp.Encoding = encoding;
    imp.csvDelim = delim;
    imp.strsep = QLatin1Char('"');
}

} // namespace

// ---------------------------------------------------------------- helpers

TEST(TextHelpers, JoinQuotedLineBreaks)
{
    // A line break inside quotes becomes the single character 1. The expected literal is split
    // after \x01 because the following "c" is a hexadecimal digit and would be read as part of the
    // escape.
    EXPECT_EQ(JoinQuotedLineBreaks("a;\"b\r\nc\";d\r\ne;f"), QString("a;\"b\x01" "c\";d\r\ne;f"));
    // Consecutive breaks inside quotes collapse into one mark, so the blank line leaves no trace.
    EXPECT_EQ(JoinQuotedLineBreaks("\"x\r\n\r\ny\""), QString("\"x\x01y\""));
    EXPECT_EQ(JoinQuotedLineBreaks("\"a\"\"\nb\""), QString("\"a\"\"\x01" "b\"")) << "a doubled quote stays inside";
    // The quote is closed before the break, so the record ends there and the text is unchanged.
    EXPECT_EQ(JoinQuotedLineBreaks("\"a\"\nb"), QString("\"a\"\nb"));
}

TEST(TextHelpers, JoinShortLines)
{
    // The longest line, 10 characters, sets the full width. "abcd" falls short of it, so its break
    // becomes a blank and the next line is appended.
    EXPECT_EQ(JoinShortLines("0123456789\r\nabcd\r\n0123456789\r\n"),
              QString("0123456789\r\nabcd 0123456789\r\n"));
    // One character short of the longest: a blank, and the line keeps its break.
    EXPECT_EQ(JoinShortLines("0123456789\r\n012345678\r\nxy"), QString("0123456789\r\n012345678 \nxy"));
    // The empty lines right after a short one are dropped.
    EXPECT_EQ(JoinShortLines("0123456789\nab\n\n\ncd\n"), QString("0123456789\nab cd "));
}

TEST(TextHelpers, JoinedLinesKnowTheLineTheyBeginOn)
{
    // Lines joined by CR LF, as the reader hands them over.
    std::vector<int> starts;
    const QString quoted = JoinQuotedLineBreaks("h\r\n\"a\r\nb\";1\r\nc\r\n\"d\r\n\r\ne\"\r\nf", &starts);
    EXPECT_EQ(SplitLines(quoted).size(), 5);
    EXPECT_EQ(starts, (std::vector<int>{0, 1, 3, 4, 7}));
    const QString wrapped = JoinShortLines("0123456789\r\nabcd\r\nef\r\n0123456789\r\nxy", &starts);
    EXPECT_EQ(SplitLines(wrapped), (QStringList{"0123456789", "abcd ef 0123456789", "xy"}));
    EXPECT_EQ(starts, (std::vector<int>{0, 1, 4}));
}

TEST(TextHelpers, DetectDelimiter)
{
    // An empty candidate list falls back on built-in candidates.
    EXPECT_EQ(DetectDelimiter("a;b;c", ""), QLatin1Char(';'));
    EXPECT_EQ(DetectDelimiter("a,b;c", ""), QLatin1Char(',')) << "the first among equal counts";
    // The word TAB in the list stands for the tab character, which wins here by two occurrences to
    // one.
    EXPECT_EQ(DetectDelimiter("a\tb\tc|d", "TAB|"), QLatin1Char('\t'));
    EXPECT_EQ(DetectDelimiter("a|b|c\td", "$09|"), QLatin1Char('|'));
    // QChar(0) means that no candidate occurs in the line.
    EXPECT_EQ(DetectDelimiter("abc", ""), QChar(0));
    // A list of 51 candidates is refused with an exception, not cut short.
    EXPECT_THROW(DetectDelimiter("a", QString(51, QLatin1Char(';'))), EImporterException);
}

TEST(TextHelpers, CountCsvFieldsHonoursTheQuoteCharacter)
{
    // The count is the number of delimiters outside quotes plus one, so an empty line has one
    // field. In the row with the unclosed quote the rest of the line counts as quoted, and its
    // second semicolon does not separate.
    const struct { const char *line; char quote; int expected; } cases[] = {
        {"", '"', 1},
        {"a;\"b;c\";d", '"', 3},
        {"a;'b;c';d", '\'', 3},
        {"a;'b;c';d", '"', 4},
        {"\"a\"\"b;c\";d", '"', 2},
        {"\"a;b\"\"\";c", '"', 2},
        {"a;\"b;c", '"', 2},
        {"a;b;", char(255), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Plain char may be signed, and char(255) would then be -1. The cast to uchar keeps the
        // code at 255.
        EXPECT_EQ(CountCsvFields(QString::fromLatin1(c.line), QLatin1Char(';'), QChar(uchar(c.quote))), c.expected);
    }
}

TEST(TextHelpers, StripNullsAndPatterns)
{
    QString s(QStringLiteral("a"));
    s += QChar(0);
    s += QStringLiteral("b");
    StripNulls(s);
    EXPECT_EQ(s, "ab");

    // This parser takes a single prefix. Once "!" is removed, "/i/" stays in the pattern as
    // ordinary text and the match remains case-sensitive.
    EXPECT_EQ(ParsePositionPattern("!/i/x").pattern, "/i/x");
    EXPECT_TRUE(ParsePositionPattern("!/i/x").negated);
    EXPECT_FALSE(ParsePositionPattern("!/i/x").caseInsensitive);
    EXPECT_TRUE(ParsePositionPattern("/i/x").caseInsensitive);
    // The check parser takes both prefixes, but only with "!" first: after "/i/" an exclamation
    // mark belongs to the pattern.
    EXPECT_EQ(ParseCheckPattern("!/i/x").pattern, "x");
    EXPECT_TRUE(ParseCheckPattern("!/i/x").caseInsensitive);
    EXPECT_EQ(ParseCheckPattern("/i/!x").pattern, "!x");
    EXPECT_FALSE(ParseCheckPattern("!").negated) << "a lone ! is the pattern";
    EXPECT_EQ(ParseTransformerPattern("!/i/x").pattern, "/i/x");

    // $1 to $3 insert the groups 2024, 01 and 31, $$ gives one dollar sign and $& the whole match.
    EXPECT_EQ(RegexReplaceAll("2024-01-31", MakeRegex("(\\d+)-(\\d+)-(\\d+)", false), "$3/$2/$1 ($$) $&"),
              "31/01/2024 ($) 2024-01-31");
    EXPECT_EQ(RegexReplaceAll("a.b", MakeRegex("\\.", false), "${0}${0}"), "a..b");
    EXPECT_TRUE(CachedRegex("a.b", false).match("a\nb").hasMatch()) << "case-sensitive: . crosses line breaks";
    // The letters would match without regard to case, so the line break alone makes this fail: a
    // case-insensitive pattern does not let the dot cross lines.
    EXPECT_FALSE(CachedRegex("a.b", true).match("A\nB").hasMatch());
    EXPECT_THROW(CachedRegex("(", false), EImporterException);
}

// ---------------------------------------------------------------- engines and encodings

TEST(TextEngines, DelimitedFilesInEveryEncoding)
{
    // The accented letters used here have the same codes in Latin-1 and windows-1252, so toLatin1
    // can supply the windows-1252 bytes.
    const QString text = QStringLiteral("Titre;Qté;Éditeur\r\nCafé;12;\"Zoé; fils\"\r\n\"Noël\";3;\r\n");
    struct Case { const char *name; impEngine engine; const char *encoding; QByteArray bytes; };
    // The second row declares ANSI but its bytes begin with the UTF-8 mark. The mark has to win
    // over the setting, or "Qté" would come out garbled.
    const Case cases[] = {
        {"utf-8 file read", eeFileRead, "UTF8", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf-8 mapped", eeMemoryMap, "ANSI", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf-16 file read", eeFileRead, "UNICODE", utf16le(text, true)},
        {"utf-16 without mark", eeFileRead, "UNICODE", utf16le(text, false)},
        {"windows-1252 as ANSI", eeFileRead, "ANSI", text.toLatin1()},
        {"windows-1252 as CP1252", eeFileRead, "CP1252", text.toLatin1()},
    };
    Files files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new importer for each case also means that the previous one is gone before its file is
        // overwritten under the same name.
        TImporter imp;
        csvImporter(imp, c.engine, QString::fromUtf8(c.encoding));
        imp.OpenInputFile(files.write(QStringLiteral("f.csv"), c.bytes));
        EXPECT_EQ(imp.RealFileType, ftCSV);
        EXPECT_EQ(imp.MaxSheetIndex, 0);
        EXPECT_EQ(imp.status_lastresult, prsOk);
        // The index of the last line, not a count: three lines give 2, and the closing CR LF does
        // not add an empty fourth.
        EXPECT_EQ(imp.LastLineIndex(), 2);
        EXPECT_EQ(at(imp, 0, 2), "Qté");
        EXPECT_EQ(at(imp, 1, 1), "Café");
        EXPECT_EQ(at(imp, 1, 3), "Zoé; fils");
        EXPECT_EQ(at(imp, 2, 1), "Noël");
        EXPECT_EQ(at(imp, 2, 3), "");
        EXPECT_EQ(at(imp, 2, 9), "") << "a field past the last is empty";
        EXPECT_EQ(at(imp, 0, 1, 0, -1), "<null>") << "a row before the first is Null";
        EXPECT_EQ(at(imp, 2, 1, 0, 1), "") << "a row past the last is an empty line";
        imp.currligne = 1;
        EXPECT_EQ(imp.ColumnCount(), 3);
        ImpVariant v;
        imp.ReadIntegerCell(2, 0, v);
        EXPECT_EQ(v, ImpVariant(12));
    }
}

TEST(TextEngines, FixedWidthFilesWithTheThreeEngines)
{
    // The first two lines are 11 characters long: 2 letters, 4 digits and 5 for the name.
    // Positions count characters, not bytes. In UTF-8 the first line takes 12 bytes, because "é"
    // needs two.
    const QString text = QStringLiteral("AB0012Zoé  \nCD0345Noël \nEF");
    struct Case { const char *name; impEngine engine; const char *encoding; QByteArray bytes; };
    const Case cases[] = {
        {"file read utf-8", eeFileRead, "UTF8", text.toUtf8()},
        {"memory map", eeMemoryMap, "UTF8", text.toUtf8()},
        {"stream utf-8", eeStreamReader, "UTF8", text.toUtf8()},
        {"stream utf-16", eeStreamReader, "UNICODE", utf16le(text, true)},
        {"stream windows-1252", eeStreamReader, "CP1252", text.toLatin1()},
        {"file read windows-1252", eeFileRead, "ANSI", text.toLatin1()},
    };
    Files files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TImporter imp;
        imp.FileType = ftFix;
        imp.Engine = c.engine;
        imp.Encoding = QString::fromUtf8(c.encoding);
        imp.OpenInputFile(files.write(QStringLiteral("f.txt"), c.bytes));
        EXPECT_EQ(imp.LastLineIndex(), 2);
        EXPECT_EQ(at(imp, 0, 1, 2), "AB");
        EXPECT_EQ(at(imp, 0, 3, 4), "0012");
        EXPECT_EQ(at(imp, 0, 7, 10), "Zoé  ") << "fewer characters at the end of the line";
        imp.currligne = 0;
        EXPECT_EQ(imp.ColumnCount(), 11);
        ImpVariant v;
        imp.ReadIntegerCell(3, 4, v);
        EXPECT_EQ(v, ImpVariant(12));
        EXPECT_EQ(at(imp, 1, 7, 4), "Noël");
        // The last line has no closing break and two characters. Asking for five returns what
        // there is.
        EXPECT_EQ(at(imp, 2, 1, 5), "EF");
        EXPECT_EQ(at(imp, 2, 1, 5, 1), "") << "past the last line";
    }
}

TEST(TextEngines, TheStreamReadsForwardOnly)
{
    Files files;
    TImporter imp;
    imp.FileType = ftFix;
    imp.Engine = eeStreamReader;
    // A buffer's worth of lines, with CR LF pairs falling across buffer ends.
    QByteArray bytes;
    // Line i holds the number i, so a skipped or repeated line shows up in the comparison.
    for (int i = 0; i < 1000; ++i)
        bytes += QByteArray::number(i).rightJustified(6, '0') + "\r\n";
    imp.OpenInputFile(files.write(QStringLiteral("s.txt"), bytes));
    EXPECT_EQ(imp.LastLineIndex(), 999);
    EXPECT_EQ(imp.StreamGetLine(0), "000000");
    // Asking again for the line last read returns it without moving on.
    EXPECT_EQ(imp.StreamGetLine(0), "000000");
    EXPECT_EQ(imp.StreamGetLine(1), "000001");
    try {
        imp.StreamGetLine(3);
        ADD_FAILURE() << "no error";
    } catch (const EImporterException &e) {
        EXPECT_EQ(e.message(), "StreamGetLine problem: zsr_lastlinenumber=1, ALineNumber=3");
    }
    EXPECT_THROW(imp.StreamGetLine(0), EImporterException) << "no going back";
    // The loop continues at 2, which shows that neither refused call above moved the position.
    for (int i = 2; i < 1000; ++i)
        ASSERT_EQ(imp.StreamGetLine(i), QString::number(i).rightJustified(6, QLatin1Char('0')));
    EXPECT_TRUE(imp.StreamAtEnd());
    EXPECT_EQ(imp.StreamGetLine(1000), "") << "past the end";
}

TEST(TextEngines, DelimitedTextIsRefusedByTheStreamEngine)
{
    Files files;
    TImporter imp;
    csvImporter(imp, eeStreamReader, "UTF8");
    const QString path = files.write(QStringLiteral("s.csv"), "a;b\r\n");
    try {
        // An engine that does not fit the file type raises an exception here, while an unreadable
        // file, tested next, is reported through the status fields.
        imp.OpenInputFile(path);
        ADD_FAILURE() << "no error";
    } catch (const EImporterException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Le moteur \"stream\" ne lit pas les fichiers délimités (CSV) : ") + path
                                   + QStringLiteral(". Utilisez le moteur \"fileread\" ou \"memorymap\""));
    }
}

TEST(TextEngines, AFileThatCantBeReadIsReportedNotRaised)
{
    Files files;
    for (impEngine engine : {eeFileRead, eeMemoryMap, eeStreamReader}) {
        SCOPED_TRACE(int(engine));
        TImporter imp;
        imp.FileType = ftFix;
        imp.Engine = engine;
        EXPECT_NO_THROW(imp.OpenInputFile(files.path(QStringLiteral("missing.txt"))));
        // As nothing is thrown, a caller has to check this status after opening, whichever engine
        // is in use.
        EXPECT_EQ(imp.status_lastresult, prsFileLoadError);
        EXPECT_TRUE(imp.status_lasterror.startsWith(QStringLiteral("Impossible de lire ")));
    }
}

TEST(TextEngines, DelimiterDetectionBelongsToEachFile)
{
    Files files;
    TImporter imp;
    csvImporter(imp, eeFileRead, "UTF8", QChar(0));
    QStringList log;
    // Keeps just the debug messages about the delimiter, so the comparison below does not depend
    // on what else is logged.
    imp.OnLog = [&](TImporter *, const QString &m, bool debug, int) {
        if (debug && m.startsWith(QStringLiteral("Delim")))
            log << m;
    };
    imp.OpenInputFile(files.write(QStringLiteral("a.csv"), "\n\nx;y;z\n1;2;3\n"));
    EXPECT_EQ(imp.csvDelim, QLatin1Char(';'));
    EXPECT_EQ(at(imp, 3, 2), "2");
    // The first file left ";" in csvDelim. Detection must run again all the same, so the request
    // for it has to be remembered apart from the delimiter found.
    imp.OpenInputFile(files.write(QStringLiteral("b.csv"), "x,y,z\n1,2,3\n"));
    EXPECT_EQ(imp.csvDelim, QLatin1Char(','));
    EXPECT_EQ(at(imp, 1, 3), "3");
    EXPECT_EQ(log, (QStringList{"Delim=auto => Delim sélectionné = ;", "Delim=auto => Delim sélectionné = ,"}));

    // Nothing found in the first six lines: every line is one field.
    imp.OpenInputFile(files.write(QStringLiteral("c.csv"), "a\nb\nc\nd\ne\nf\ng;h\n"));
    // The only semicolon is on the seventh line, too late for detection, so "g;h" remains one
    // field.
    EXPECT_EQ(imp.csvDelim, QChar(0));
    EXPECT_EQ(at(imp, 6, 1), "g;h");
}

TEST(TextEngines, ReconciledRecordsAndNulls)
{
    Files files;
    TImporter imp;
    csvImporter(imp, eeFileRead, "UTF8");
    imp.ReconcileLines = true;
    imp.RemoveNulls = true;
    QByteArray bytes("t;\"two\r\nlines\";x\r\nn");
    // The null is appended as a character of its own, because a C string literal appended to the
    // array would end at it.
    bytes += '\0';
    bytes += "ext;b\r\n";
    imp.OpenInputFile(files.write(QStringLiteral("r.csv"), bytes));
    // Three physical lines make two records, since the break inside the quotes was joined.
    EXPECT_EQ(imp.LastLineIndex(), 1);
    // By default the joined break reads as a blank. With keepCrLf set, as in the next check, it
    // comes back as CR LF.
    EXPECT_EQ(at(imp, 0, 2), "two lines");
    EXPECT_EQ(at(imp, 0, 2, 0, 0, true), "two\r\nlines");
    EXPECT_EQ(at(imp, 0, 3), "x");
    EXPECT_EQ(at(imp, 1, 1), "next");

    TImporter fix;
    fix.FileType = ftFix;
    fix.Engine = eeFileRead;
    // For fixed-width text the same switch joins short lines: "abcd" takes in the full line after
    // it, giving 4 + 1 + 10 = 15 characters.
    fix.ReconcileLines = true;
    fix.OpenInputFile(files.write(QStringLiteral("r.txt"), "0123456789\r\nabcd\r\nABCDEFGHIJ\r\n"));
    EXPECT_EQ(fix.LastLineIndex(), 1);
    EXPECT_EQ(at(fix, 1, 1, 20), "abcd ABCDEFGHIJ");
}

TEST(TextEngines, UnquoteAndTransformers)
{
    Files files;
    TImporter imp;
    csvImporter(imp, eeMemoryMap, "UTF8", QLatin1Char(','));
    // The double quote is no longer the quoting character, so it does not protect a comma, and the
    // first line splits into "abc" in quotes, a lone quote and 12-34. Unquote then removes the
    // quotes only where they enclose the field.
    imp.strsep = QChar(255);
    imp.Unquote = true;
    auto *skip = new TImpTransformer;
    skip->ASection = istBody;
    skip->AFind = QStringLiteral("/i/^total");
    skip->Action = itaSkipLine;
    imp.Transformers.Add(skip);
    auto *swap = new TImpTransformer;
    swap->ASection = istHeadersOrBody;
    swap->AFind = QStringLiteral("(\\d+)-(\\d+)");
    swap->AReplace = QStringLiteral("$2-$1");
    imp.Transformers.Add(swap);
    auto *whole = new TImpTransformer;
    // This one matches lines without a comma, and AReplaceAll replaces the whole line: "header"
    // becomes "no,comma", whose second field is "comma".
    whole->ASection = istHeaders;
    whole->AFind = QStringLiteral("!,");
    whole->AReplaceAll = QStringLiteral("no,comma");
    imp.Transformers.Add(whole);

    imp.OpenInputFile(files.write(QStringLiteral("t.csv"), "\"abc\",\",12-34\nTOTAL,9\nheader\n"));
    EXPECT_EQ(at(imp, 0, 1), "abc");
    EXPECT_EQ(at(imp, 0, 2), "\"") << "one double quote alone stays";
    EXPECT_EQ(at(imp, 0, 3), "34-12");
    EXPECT_EQ(at(imp, 2, 2), "comma") << "a negated pattern applies where it does not match";

    // This flag decides which section a line belongs to: while it is false the header transformers
    // apply, and once it is true the body ones do.
    imp.AllGlobalHeadersFound = false;
    imp.ApplyTransformers("Total,1");
    EXPECT_EQ(imp.TransformerAction, itaNone) << "a body transformer leaves header lines alone";
    imp.AllGlobalHeadersFound = true;
    // The line has no comma, but the transformer that would replace it is limited to headers and
    // no longer applies.
    EXPECT_EQ(imp.ApplyTransformers("header"), "header");
    imp.ApplyTransformers("Total,1");
    EXPECT_EQ(imp.TransformerAction, itaSkipLine);
    // The pattern is anchored at the start of the line, so "subtotal" does not match. The action
    // must be reset by each call, or the skip from the line before would linger.
    imp.ApplyTransformers("subtotal,1");
    EXPECT_EQ(imp.TransformerAction, itaNone);
}

TEST(ZoneActivity, SubZonesAndActivityTestsReadTheCurrentLine)
{
    Files files;
    TImporter imp;
    csvImporter(imp, eeFileRead, "UTF8");
    TImpLevel *droits = imp.AddLevel(nullptr, "droits");
    TImpFieldDef *title = imp.AddFieldDef(droits, "title", iftString, QStringLiteral("T"));
    auto *part = new TImpSubZone;
    part->fname = QStringLiteral("part");
    part->fCol = 1;
    part->fRegex = QStringLiteral("^PART");
    part->fSkipLine = true;
    imp.SubZones.Add(part);

    auto *inPart = new TImpZone;
    inPart->fname = QStringLiteral("InPart");
    inPart->fImporter = &imp;
    inPart->fLevel = droits;
    inPart->fSubZone = part;
    // No line of the file matches this pattern, so this zone can become active only through its
    // sub-zone.
    inPart->fIsActiveRegex = QStringLiteral("^never$");
    inPart->fIsActiveStart = 2;
    imp.Zones.Add(inPart);
    auto *detail = new TImpZone;
    detail->fname = QStringLiteral("Detail");
    detail->fImporter = &imp;
    detail->fLevel = droits;
    // Together with the row delta of -1 this reads: active unless field 2 of the line above begins
    // with x or X.
    detail->fIsActiveRegex = QStringLiteral("!^[xX]");
    detail->fIsActiveStart = 2;
    detail->fIsActiveRowDelta = -1;
    imp.Zones.Add(detail);

    imp.OpenInputFile(files.write(QStringLiteral("z.csv"), "a;X\nb;y\nPART 2;z\nc;d\n"));
    imp.currligne = 0;
    imp.UpdateZoneActive(detail);
    EXPECT_TRUE(detail->ZoneIsActive) << "the line before the first is Null, which is no x";
    imp.currligne = 1;
    imp.UpdateZoneActive(detail);
    EXPECT_FALSE(detail->ZoneIsActive) << "the line above holds X";
    EXPECT_EQ(imp.CurrentSubZone, nullptr);
    imp.UpdateZoneActive(inPart);
    EXPECT_FALSE(inPart->ZoneIsActive);

    imp.currligne = 2;
    imp.UpdateZoneActive(inPart);
    EXPECT_EQ(imp.CurrentSubZone, part);
    // Set because the marker line matched a sub-zone with fSkipLine.
    EXPECT_TRUE(imp.SubZoneFoundStopProcessingLine);
    EXPECT_TRUE(inPart->ZoneIsActive) << "the zone's sub-zone is current";
    // Cleared by hand, so that the check after DetectSubZone shows whether a line without a marker
    // sets it again.
    imp.SubZoneFoundStopProcessingLine = false;
    imp.currligne = 3;
    imp.DetectSubZone();
    EXPECT_EQ(imp.CurrentSubZone, part) << "no marker keeps the sub-zone";
    EXPECT_FALSE(imp.SubZoneFoundStopProcessingLine);

    // The zone dump tells which fields have no usable column.
    auto *f = new TImpZoneField;
    f->fFieldDef = title;
    f->fZone = detail;
    // "auto" with a start of -1 describes a column that was not located, which the dump marks with
    // {ERR}.
    f->fCol = QStringLiteral("auto");
    f->fStart = -1;
    detail->fFields.Add(f);
    detail->fStart = 3;
    inPart->fStart = 1;
    // Validity is set by hand, as no header search runs here. The other zone is left as created
    // and is dumped as invalid.
    inPart->isvalid = true;
    droits->NeedsAtLeastOneValidZone = true;
    QStringList log;
    imp.OnLog = [&](TImporter *, const QString &m, bool, int) { log << m; };
    imp.DumpZones();
    EXPECT_EQ(log, (QStringList{"  Zone \"InPart\" valide (level droits has no valid zone)",
                                "  Zone \"Detail\" invalide: title{ERR}"}));
}
