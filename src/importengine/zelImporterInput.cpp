// The reading layer of the importer: opening input files with the engine
// their type asks for, the text at a position of a line, typed cell values,
// column counts, line transformers and the forward-only stream engine.

#include "importengine/zelImporter.h"
#include "importengine/zelImporterText.h"
#include "importengine/zelImporterTexts.h"

#include "core/Wtool32.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <stdexcept>

namespace kest::importengine {

namespace {

// An engine outside this set, eeAuto included, is replaced by eeFileRead when a text file is
// opened.
bool isTextEngine(impEngine e) { return e == eeFileRead || e == eeMemoryMap || e == eeStreamReader; }

/// The platform's default text loading: a byte-order mark chooses the
/// encoding, UTF-8 otherwise.
QString decodeWithBom(const QByteArray &bytes)
{
    return kest::text::decodeDetectingBom(bytes, kest::text::TextCodec::forName(QStringLiteral("UTF-8")));
}

} // namespace

// ---------------------------------------------------------------- opening

void TImporter::CloseInputFile()
{
    ++m_inputGeneration; // the cached line belonged to the file that closes
    Workbook.reset();
    WorkbookSheet = -1;
    mmt.reset();
    zsr.reset();
    sl.clear();
    zsr_lastlinenumber = -1;
    zsr_lastline.clear();
}

// The order matters: the filter's engine and delimiter are put back first, then the previous file
// is released, then the extension may override both type and engine. A workbook that can't be
// loaded throws, while a text file that can't be loaded only sets the status fields and returns,
// so callers have to look at both.
void TImporter::OpenInputFile(const QString &AFileName)
{
    // Each file starts from what the filter set: a workbook met by a text
    // filter switches the engine for itself only, and a detected delimiter
    // belongs to the file it was found in.
    if (!m_filterSettingsKept) {
        // Only the first call saves these, before any file has changed them. If the filter leaves
        // csvDelim at 0 and the first file turns out to use a semicolon, the second file starts
        // from 0 again and is detected anew.
        m_filterEngine = Engine;
        m_filterDelim = csvDelim;
        m_filterSettingsKept = true;
    }
    Engine = m_filterEngine;
    csvDelim = m_filterDelim;
    CloseInputFile();
    // CloseInputFile leaves this map alone, and openTextFile passes it on only when ReconcileLines
    // is set, so without this step a file read without joining would keep the map of the one
    // before.
    m_fileLineOfLine.clear();

    const QString suffix = QFileInfo(AFileName).suffix();
    // Only the part after the last dot counts, in upper case, so "a.b.xlsx" gives ".XLSX". A name
    // without a suffix gives an empty string, which matches none of the tests below.
    const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + AsciiUpper(suffix);
    RealFileType = FileType;
    // Only RealFileType changes here; FileType keeps what the filter asked for. A filter that is
    // already of the Excel type skips this block and so keeps its own engine.
    if ((ext == QLatin1String(".XLSX") || ext == QLatin1String(".XLS") || ext == QLatin1String(".XLTX")
         || ext == QLatin1String(".XLSM"))
        && RealFileType != ftExcel) {
        RealFileType = ftExcel;
        Engine = xlsEngine;
    }
    // This can't follow the block above, which has already set RealFileType to ftExcel. Such a
    // file gets eeCx whatever xlsEngine says.
    if (ext == QLatin1String(".ODS") && RealFileType != ftExcel) {
        RealFileType = ftExcel;
        Engine = eeCx;
    }
    if (RealFileType == ftExcel)
        openWorkbook(AFileName);
    else
        openTextFile(AFileName);
}

// Both loading paths record the failure in the status fields before they throw, so the reason is
// still there once the exception has been caught.
void TImporter::openWorkbook(const QString &fileName)
{
    MaxSheetIndex = 0;
    if (Engine == eeAuto) {
        // One reader serves both workbook semantics here, so the second
        // attempt of the automatic choice would fail the same way.
        try {
            Workbook = OpenWorkbookFile(fileName);
        } catch (const std::exception &e) {
            const QString message = QString::fromUtf8(e.what());
            status_lastresult = prsFileLoadError;
            status_lasterror = message;
            throw EImporterException(Fmt(tr::XlsNoFilterSuitable(), message, message));
        }
        Engine = eeCx;
        // Sheet indexes start at 0, so a workbook with 3 sheets gives 2.
        MaxSheetIndex = Workbook->sheetCount() - 1;
        return;
    }
    // The cell readers compare Engine with eeXlsRW to choose their conversion rules, so Engine has
    // to name one of the two workbook engines by the time cells are read.
    if (Engine != eeXlsRW && Engine != eeCx)
        Engine = eeCx;
    try {
        Workbook = OpenWorkbookFile(fileName);
    } catch (const std::exception &e) {
        const QString message = QString::fromUtf8(e.what());
        status_lastresult = prsFileLoadError;
        status_lasterror = message;
        MaxSheetIndex = 0;
        throw EImporterException(message);
    }
    MaxSheetIndex = Workbook->sheetCount() - 1;
}

// After a load failure nothing is held for the file: RawLine then gives empty strings and
// LastLineIndex gives -1. Delimiter detection is skipped on those paths.
void TImporter::openTextFile(const QString &fileName)
{
    MaxSheetIndex = 0;
    if (!isTextEngine(Engine))
        Engine = eeFileRead;
    if (Engine == eeStreamReader && FileType == ftCSV)
        throw EImporterException(Fmt(
            QStringLiteral("Le moteur \"stream\" ne lit pas les fichiers délimités (CSV) : %s. Utilisez le moteur "
                           "\"fileread\" ou \"memorymap\""),
            fileName));

    // This only records the failure. Each use has to be followed by a return, or the code would go
    // on to detectDelimiter without any text.
    auto loadFailed = [this, &fileName](const QString &reason) {
        status_lastresult = prsFileLoadError;
        status_lasterror = Fmt(QStringLiteral("Impossible de lire %s : %s"), fileName, reason);
    };

    if (Engine == eeFileRead) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            loadFailed(file.errorString());
            return;
        }
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            sl = SplitLines(DecodeText(bytes, Encoding));
        } catch (const std::exception &e) {
            loadFailed(QString::fromUtf8(e.what()));
            return;
        }
        // Nulls go before the lines are joined, so the joining functions work on the cleaned text.
        if (RemoveNulls)
            for (QString &line : sl)
                StripNulls(line);
        // A file that has bytes but decodes to no lines gets a second attempt with the encoding
        // its byte-order mark names. An empty file simply keeps an empty list.
        if (sl.isEmpty() && !bytes.isEmpty())
            sl = SplitLines(decodeWithBom(bytes));
        // The lines are put together again with CR LF, joined where a record runs over several of
        // them, and split once more. After this, an index into sl counts records and may differ
        // from the line number in the file.
        if (ReconcileLines) {
            const QString whole = sl.join(QStringLiteral("\r\n"));
            sl = SplitLines(FileType == ftCSV ? JoinQuotedLineBreaks(whole, &m_fileLineOfLine)
                                              : JoinShortLines(whole, &m_fileLineOfLine));
        }
    } else if (Engine == eeMemoryMap) {
        try {
            // The mapped text is not edited after loading. Nulls in its CSV lines are stripped
            // each time a line is taken out, in transformedLine and ColumnCount.
            mmt = std::make_unique<ImpMappedText>(fileName);
        } catch (const std::exception &e) {
            loadFailed(QString::fromUtf8(e.what()));
            return;
        }
    } else {
        try {
            zsr = std::make_unique<ImpStreamReader>(fileName, Encoding);
        } catch (const std::exception &e) {
            loadFailed(QString::fromUtf8(e.what()));
            return;
        }
        zsr_lastlinenumber = -1;
        zsr_lastline.clear();
    }
    // This has to come last, since detection reads through RawLine and needs the engine's text in
    // place.
    detectDelimiter();
}

void TImporter::detectDelimiter()
{
    // QChar(0) stands for automatic detection; a delimiter set by the filter is never replaced.
    if (FileType != ftCSV || csvDelim != QChar(0))
        return;
    for (int i = 0; i < 6; ++i) {
        const QString line = RawLine(i);
        const QChar found = DetectDelimiter(line, PossibleDelim);
        if (found != QChar(0)) {
            csvDelim = found;
            if (OnLog)
                Log(Fmt(QStringLiteral("Delim=auto => Delim sélectionné = %s"), QString(found)), true);
            return;
        }
    }
}

// ---------------------------------------------------------------- lines

QString TImporter::RawLine(int n)
{
    // Line numbers start at 0. A line outside the list comes back as an empty string, so callers
    // can't tell a missing line from an empty one and should use LastLineIndex for the bounds.
    if (n < 0)
        return {};
    switch (Engine) {
    case eeMemoryMap: return mmt ? mmt->line(n) : QString();
    case eeStreamReader: return zsr ? StreamGetLine(n) : QString();
    default: return n < sl.size() ? sl.at(n) : QString();
    }
}

QString TImporter::currentTextLine(int row)
{
    return RawLine(row);
}

QString TImporter::StreamGetLine(int ALineNumber)
{
    if (ALineNumber == zsr_lastlinenumber)
        return zsr_lastline;
    if (ALineNumber == zsr_lastlinenumber + 1 && zsr) {
        // Past the end an empty line is served and the number still advances, so a caller moving
        // one line at a time can run over the end without an exception.
        zsr_lastline = zsr->atEnd() ? QString() : zsr->readLine();
        zsr_lastlinenumber = ALineNumber;
        return zsr_lastline;
    }
    // The stream reads forward only: a line behind the cached one, or more
    // than one ahead, can't be served. Going on with the cached line would
    // silently give wrong values, so the run stops here.
    throw EImporterException(Fmt(QStringLiteral("StreamGetLine problem: zsr_lastlinenumber=%d, ALineNumber=%d"),
                                 zsr_lastlinenumber, ALineNumber));
}

bool TImporter::StreamAtEnd()
{
    // A missing reader counts as being at the end, so a loop on this test stops at once when the
    // file could not be opened.
    return !zsr || zsr->atEnd();
}

void TImporter::FreeMappedText()
{
    mmt.reset();
}

// An index out of range also deselects the current sheet. From then on cells read as null,
// LastLineIndex gives -1 and ColumnCount gives 0 until a valid sheet is chosen.
QString TImporter::SelectSheet(int index)
{
    if (!Workbook || index < 0 || index >= Workbook->sheetCount()) {
        WorkbookSheet = -1;
        return {};
    }
    WorkbookSheet = index;
    return Workbook->sheetName(index);
}

// The result is the index of the last line, not a count, and -1 means there is nothing to read.
// With the stream engine the call is costly and moves the reader, so it belongs before or after a
// run through the lines, not inside one.
int TImporter::LastLineIndex()
{
    if (RealFileType == ftExcel) {
        if (!Workbook || WorkbookSheet < 0)
            return -1;
        return Engine == eeXlsRW ? Workbook->lastRow(WorkbookSheet) : Workbook->lastRowWithData(WorkbookSheet);
    }
    switch (Engine) {
    case eeMemoryMap: return mmt ? mmt->lineCount() - 1 : -1;
    case eeStreamReader: {
        if (!zsr)
            return -1;
        zsr->rewind();
        int count = 0;
        while (!zsr->atEnd()) {
            zsr->readLine();
            ++count;
        }
        zsr->rewind();
        zsr_lastlinenumber = -1;
        zsr_lastline.clear();
        return count - 1;
    }
    default: return int(sl.size()) - 1;
    }
}

// ---------------------------------------------------------------- text at a position

QString TImporter::UnquoteField(const QString &AText) const
{
    // The length test keeps a lone quote from counting as both the opening and the closing one. A
    // single outer pair is removed and inner quotes stay; the character is the double quote here,
    // whatever strsep is.
    if (Unquote && AText.size() >= 2 && AText.startsWith(QLatin1Char('"')) && AText.endsWith(QLatin1Char('"')))
        return AText.mid(1, AText.size() - 2);
    return AText;
}

int TImporter::CountCsvFields(const QString &ALine) const
{
    // The namespace is needed: without it the name would resolve to this method instead of the
    // free function.
    return importengine::CountCsvFields(ALine, csvDelim, strsep);
}

// Transformers run in list order, each on the line as the earlier ones left it. Besides the
// returned text, the call leaves TransformerAction set to the action of the last transformer that
// applied with one, or to itaNone.
QString TImporter::ApplyTransformers(const QString &ALine)
{
    TransformerAction = itaNone;
    QString line = ALine;
    for (const TImpTransformer *t : Transformers) {
        // Until the global headers are found only the header transformers work, afterwards only
        // the body ones; istHeadersOrBody works in both states. The same line can therefore come
        // out differently before and after that moment.
        const bool applies = AllGlobalHeadersFound ? (t->ASection == istBody || t->ASection == istHeadersOrBody)
                                                   : (t->ASection == istHeaders || t->ASection == istHeadersOrBody);
        if (!applies || t->AFind.isEmpty())
            continue;
        const ImpPattern p = ParseTransformerPattern(t->AFind);
        const bool matched = CachedRegex(p.pattern, p.caseInsensitive).match(line).hasMatch();
        // A negated pattern selects the lines that do not match.
        if (p.negated ? matched : !matched)
            continue;
        // One transformer does one thing, in this order of preference: an action leaves the text
        // alone, a replacement changes only the matched parts, and AReplaceAll puts its text in
        // place of the whole line.
        if (t->Action != itaNone) {
            TransformerAction = t->Action;
        } else if (!t->AReplace.isEmpty()) {
            // The replacement keeps a leading "!" in its pattern, as filters have always had it.
            const QString pattern = p.negated ? t->AFind : p.pattern;
            line = RegexReplaceAll(line, CachedRegex(pattern, p.caseInsensitive), t->AReplace);
        } else if (!t->AReplaceAll.isEmpty()) {
            line = t->AReplaceAll;
        }
    }
    return line;
}

// The cell is copied into the caller's storage and the returned pointer refers to it, so it lives
// as long as that variable. Start counts from 1 and sheet columns from 0: Start 3 reads column 2.
const ImpCell *TImporter::currentCell(int Start, ImpCell &storage)
{
    if (!Workbook || WorkbookSheet < 0 || Start < 1 || currligne < 0)
        return nullptr;
    storage = Workbook->cell(WorkbookSheet, currligne, Start - 1);
    return &storage;
}

// RowDelta is added to the current row, so with currligne 10 a delta of -1 reads row 9. Null is
// returned for a row before the first and for missing workbook cells; in text files a position
// beyond the line gives an empty string instead.
ImpVariant TImporter::GetStringAtPos(int Start, int Length, int RowDelta, bool KeepCrLf)
{
    const int row = currligne + RowDelta;
    if (row < 0)
        return ImpVariant::null();

    if (RealFileType == ftExcel) {
        if (!Workbook || WorkbookSheet < 0 || Start < 1)
            return ImpVariant::null();
        const ImpCell cell = Workbook->cell(WorkbookSheet, row, Start - 1);
        if (cell.kind == ImpCell::Kind::None)
            return ImpVariant::null();
        return ImpVariant(UnquoteField(cell.text));
    }

    if (RealFileType == ftCSV) {
        // csvField has already resolved the field's own quoting; UnquoteField then removes a pair
        // that was part of the content. With the double quote as strsep, """a""" becomes "a" in
        // the first step and, if Unquote is set, a in the second.
        QString field = UnquoteField(csvField(row, Start));
        if (Engine == eeFileRead) {
            if (OnLog)
                Log(Fmt(QStringLiteral("GetStringAtPos Start=%d Length=%d RowDelta=%d : %s"), Start, Length, RowDelta,
                        field),
                    true);
            // Character 1 marks a line break inside a joined record. Only the eeFileRead engine
            // joins lines, so only its fields need the mark turned back into a break or a space.
            if (ReconcileLines)
                field.replace(QChar(1), KeepCrLf ? QStringLiteral("\r\n") : QStringLiteral(" "));
        }
        return ImpVariant(field);
    }

    // Fixed width: Length characters from position Start (a start before
    // the first character counts from the first).
    const QString &line = transformedLine(row).line;
    // Start 5 with Length 3 takes the characters at indexes 4 to 6. A negative length is raised to
    // 0 because mid would otherwise return the whole rest of the line.
    const int from = std::max(Start, 1) - 1;
    return ImpVariant(UnquoteField(line.mid(from, std::max(Length, 0))));
}

// Reading many fields of one row would repeat the transformers for each, so the last line is kept.
// The reference points into that single cache entry and is overwritten by the next call for
// another row; copy what must last longer.
const TImporter::TextLineCache &TImporter::transformedLine(int row)
{
    TextLineCache &c = m_lineCache;
    // The stream engine keeps its own one-line cache and its forward-only rule.
    const bool cacheable = Engine != eeStreamReader;
    // The key holds what the result depends on besides the text itself. A new setting that
    // influences the transformed line or its splitting has to be added here and stored below, or
    // stale text would be returned.
    if (cacheable && c.generation == m_inputGeneration && c.row == row && c.headersFound == AllGlobalHeadersFound
        && c.delimiter == csvDelim && c.quote == strsep && c.transformers == Transformers.Count()) {
        // ApplyTransformers doesn't run on a hit, so the action it found for this line is restored
        // for callers that look at it after the read.
        TransformerAction = c.action;
        return c;
    }
    QString line = currentTextLine(row);
    if (RealFileType == ftCSV && Engine == eeMemoryMap)
        StripNulls(line);
    c.line = Transformers.isEmpty() ? line : ApplyTransformers(line);
    if (Transformers.isEmpty())
        TransformerAction = itaNone;
    c.action = TransformerAction;
    c.generation = cacheable ? m_inputGeneration : 0;
    c.row = row;
    c.headersFound = AllGlobalHeadersFound;
    c.delimiter = csvDelim;
    c.quote = strsep;
    c.transformers = Transformers.Count();
    // The fields found for the previous line no longer fit; csvField splits again when it is first
    // asked.
    c.split = false;
    return c;
}

// Start is the field number, counted from 1. The first request for a row splits the whole line and
// stores the fields in the cache, so later fields of that row are only looked up. The const_cast
// is valid because the reference leads to the non-const member m_lineCache.
QString TImporter::csvField(int row, int Start)
{
    TextLineCache &c = const_cast<TextLineCache &>(transformedLine(row));
    const QString &line = c.line;
    if (line.isEmpty())
        return {};
    if (line.size() == 1)
        return line;
    if (!c.split) {
        // All the fields at once, by the same rules as kest::icwq: a quote
        // opens quoted text at the start of a field, a doubled quote inside
        // stands for one, a quote inside an unquoted field is kept (a doubled
        // one once). A field whose characters are all taken as they stand is
        // kept as a span of the line.
        c.fields.clear();
        c.texts.clear();
        const QChar delimiter = csvDelim;
        const QChar quote = strsep;
        const int n = int(line.size());
        const QChar *data = line.constData();
        int spanStart = 0;   // first character taken, -1 before any
        int spanEnd = 0;     // one past the last character taken
        bool contiguous = true;
        QString text;        // the field's text once it is not a plain span
        int taken = 0;
        bool inQuotes = false;
        bool skipNext = false;
        // Adds character i to the field. While the characters taken are neighbours only the span
        // grows; the first gap, left by a skipped quote, copies the span into text and continues
        // there. In "a""b";c the characters at 1 and 2 form a span, 3 is skipped, and taking 4
        // switches to text, giving a"b.
        auto take = [&](int i) {
            if (taken == 0) {
                spanStart = i;
                spanEnd = i;
            }
            if (contiguous && i == spanEnd) {
                ++spanEnd;
            } else {
                if (contiguous) {
                    text = QString(data + spanStart, spanEnd - spanStart);
                    contiguous = false;
                }
                text += data[i];
            }
            ++taken;
        };
        // Stores the field and makes ready for the next. A pair with -1 in front carries an index
        // into c.texts instead of a length: the line "a""b";c gives (-1, 0) and (7, 1). An empty
        // field is stored as (0, 0).
        auto endField = [&]() {
            if (taken == 0) {
                c.fields.emplace_back(0, 0);
            } else if (contiguous) {
                c.fields.emplace_back(spanStart, spanEnd - spanStart);
            } else {
                c.fields.emplace_back(-1, int(c.texts.size()));
                c.texts.append(text);
            }
            taken = 0;
            contiguous = true;
            text.clear();
        };
        for (int i = 0; i < n; ++i) {
            const QChar ch = data[i];
            if (skipNext) {
                skipNext = false;
            } else if (ch != quote) {
                if (ch == delimiter && !inQuotes)
                    endField();
                else
                    take(i);
            } else if (inQuotes) {
                // The end of the line is tested before the next character is looked at, so the
                // lookahead stays inside the line.
                if (i == n - 1) {
                    inQuotes = false;
                } else if (data[i + 1] == quote) {
                    take(i);
                    skipNext = true;
                } else {
                    // Text between the closing quote and the delimiter still belongs to the field:
                    // "a"b gives ab.
                    inQuotes = false;
                }
            } else if (taken == 0) {
                inQuotes = true;
            } else {
                take(i);
                if (i + 1 < n && data[i + 1] == quote)
                    skipNext = true;
            }
        }
        // The last field has no delimiter behind it. A line that ends in a delimiter thereby gets
        // an empty last field, so a; has two.
        endField();
        c.split = true;
    }
    // A field the line doesn't have reads as empty text, so short lines cause no error.
    if (Start < 1 || Start > int(c.fields.size()))
        return {};
    const auto [from, length] = c.fields[size_t(Start - 1)];
    const QString field = from < 0 ? c.texts.at(length) : QString(line.constData() + from, length);
    if (field.size() == 9 && field == QStringLiteral("§§ERROR§§"))
        return kest::icwq(line, Start, csvDelim, strsep); // raises its assertion
    return field;
}

// ---------------------------------------------------------------- typed cells

namespace {
// Null becomes an empty string, so the text converters receive the same input for a missing
// position as for an empty one.
QString textOf(const ImpVariant &v) { return v.isString() ? v.text() : QString(); }
} // namespace

// Text files go through the text converter, and workbooks follow one of two rule sets chosen by
// Engine. Under eeCx some kinds assign nothing, for example a boolean or date cell without a
// formula, and value then keeps what the caller had in it.
void TImporter::ReadIntegerCell(int Start, int Length, ImpVariant &value)
{
    if (RealFileType != ftExcel) {
        value = TextToIntegerVariant(textOf(GetStringAtPos(Start, Length, 0, false)));
        return;
    }
    ImpCell storage;
    const ImpCell *c = currentCell(Start, storage);
    // A missing cell is treated as kind None, so c is only dereferenced in branches where the kind
    // shows that it exists.
    const ImpCell::Kind kind = c ? c->kind : ImpCell::Kind::None;
    if (Engine == eeXlsRW) {
        switch (kind) {
        case ImpCell::Kind::Text: value = TextToFloatVariant(UnquoteField(c->text)); break;
        case ImpCell::Kind::Number:
        // The fraction is cut toward zero but the result stays a double: 12.7 gives 12.0 and -12.7
        // gives -12.0. Text in the branch above is converted as a float and not cut here.
        case ImpCell::Kind::DateTime: value = ImpVariant(std::trunc(c->number)); break;
        default: value = ImpVariant::null(); break;
        }
        return;
    }
    if (kind == ImpCell::Kind::None) {
        value = ImpVariant::null();
    } else if (c->formula) {
        // A formula's result is passed on with its own type, so 12.7 stays 12.7 and text is not
        // converted.
        switch (kind) {
        case ImpCell::Kind::Number:
        case ImpCell::Kind::DateTime: value = ImpVariant(c->number); break;
        case ImpCell::Kind::Text: value = ImpVariant(c->text); break;
        case ImpCell::Kind::Boolean: value = ImpVariant(c->boolean); break;
        default: break;
        }
    } else if (kind == ImpCell::Kind::Text) {
        value = TextToIntegerVariant(UnquoteField(c->text));
    } else if (kind == ImpCell::Kind::Number) {
        // Here the cut value becomes a 64-bit integer: -2.9 gives -2.
        value = ImpVariant(qint64(std::trunc(c->number)));
    }
}

void TImporter::ReadFloatCell(int Start, int Length, ImpVariant &value)
{
    if (RealFileType != ftExcel) {
        value = TextToFloatVariant(textOf(GetStringAtPos(Start, Length, 0, false)));
        return;
    }
    ImpCell storage;
    const ImpCell *c = currentCell(Start, storage);
    const ImpCell::Kind kind = c ? c->kind : ImpCell::Kind::None;
    if (Engine == eeXlsRW) {
        switch (kind) {
        case ImpCell::Kind::Text: value = TextToFloatVariant(UnquoteField(c->text)); break;
        case ImpCell::Kind::Number:
        // Percent cells hold the fraction, so one storing 0.15 is returned as 15.
        case ImpCell::Kind::DateTime: value = ImpVariant(c->isPercent() ? c->number * 100.0 : c->number); break;
        default: value = ImpVariant::null(); break;
        }
        return;
    }
    if (kind == ImpCell::Kind::None) {
        value = ImpVariant::null();
    } else if (c->formula) {
        // A formula that yields a boolean assigns nothing, so value stays as the caller passed it.
        if (kind == ImpCell::Kind::Number || kind == ImpCell::Kind::DateTime)
            value = ImpVariant(c->isPercent() ? c->number * 100.0 : c->number);
        else if (kind == ImpCell::Kind::Text)
            value = TextToFloatVariant(UnquoteField(c->text));
    } else if (kind == ImpCell::Kind::Text) {
        value = TextToFloatVariant(UnquoteField(c->text));
    } else if (kind == ImpCell::Kind::Number) {
        value = ImpVariant(c->isPercent() ? c->number * 100.0 : c->number);
    }
}

void TImporter::ReadDateCell(int Start, int Length, ImpVariant &value)
{
    if (RealFileType != ftExcel) {
        value = TextToDateVariant(textOf(GetStringAtPos(Start, Length, 0, false)));
        return;
    }
    ImpCell storage;
    const ImpCell *c = currentCell(Start, storage);
    const ImpCell::Kind kind = c ? c->kind : ImpCell::Kind::None;
    if (Engine == eeXlsRW) {
        switch (kind) {
        case ImpCell::Kind::Text: value = TextToDateVariant(UnquoteField(c->text)); break;
        case ImpCell::Kind::Number:
        // This engine returns dates as plain numbers, whereas eeCx below makes a date variant from
        // a DateTime cell without a formula.
        case ImpCell::Kind::DateTime: value = ImpVariant(c->number); break;
        default: value = ImpVariant::null(); break;
        }
        return;
    }
    if (kind == ImpCell::Kind::None)
        value = ImpVariant::null();
    else if (c->formula)
        return; // left as it is
    else if (kind == ImpCell::Kind::Text)
        value = TextToDateVariant(UnquoteField(c->text));
    else if (kind == ImpCell::Kind::Number)
        value = ImpVariant(c->number);
    else if (kind == ImpCell::Kind::DateTime)
        value = ImpVariant::date(c->number);
}

// In a workbook an empty cell reads as false, not null, unlike in the other typed readers.
void TImporter::ReadBooleanCell(int Start, int Length, ImpVariant &value)
{
    if (RealFileType != ftExcel) {
        value = TextToBooleanVariant(textOf(GetStringAtPos(Start, Length, 0, false)));
        return;
    }
    ImpCell storage;
    const ImpCell *c = currentCell(Start, storage);
    const ImpCell::Kind kind = c ? c->kind : ImpCell::Kind::None;
    if (Engine == eeXlsRW) {
        switch (kind) {
        case ImpCell::Kind::Boolean: value = ImpVariant(c->boolean); break;
        case ImpCell::Kind::Text: value = TextToBooleanVariant(UnquoteField(c->text)); break;
        // Every remaining kind gives false here, numbers included; under eeCx a number leaves
        // value unchanged.
        default: value = ImpVariant(false); break;
        }
        return;
    }
    if (kind == ImpCell::Kind::None)
        value = ImpVariant(false);
    else if (c->formula)
        return;
    else if (kind == ImpCell::Kind::Boolean)
        value = ImpVariant(c->boolean);
    else if (kind == ImpCell::Kind::Text)
        value = TextToBooleanVariant(UnquoteField(c->text));
}

// The unit depends on the file type: sheet columns for a workbook, fields for CSV, and characters
// for fixed width. The text branches run the transformers on the current row outside the line
// cache, so they also set TransformerAction again.
int TImporter::ColumnCount()
{
    if (RealFileType == ftExcel) {
        if (!Workbook || WorkbookSheet < 0)
            return 0;
        // The last column is an index, so 4 means 5 columns. The cap of 1000 bounds loops over
        // very wide sheets.
        return std::min(Workbook->lastColumn(WorkbookSheet) + 1, 1000);
    }
    QString line = currentTextLine(currligne);
    if (RealFileType == ftCSV) {
        // The same stripping as in transformedLine, so the count is made on the text that csvField
        // splits.
        if (Engine == eeMemoryMap)
            StripNulls(line);
        return CountCsvFields(ApplyTransformers(line));
    }
    return int(ApplyTransformers(line).size());
}

} // namespace kest::importengine
