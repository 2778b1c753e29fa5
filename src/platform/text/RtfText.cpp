/*
 * Converts between RTF bytes and a QTextDocument. Reading is one pass: bytes are gathered, decoded
 * with the code page in force, joined into runs of equal format and inserted at a cursor, while a
 * stack of states follows the braces. Both buffers must be emptied before the state they depend on
 * changes, which is why group marks and control words flush first. Writing goes the other way,
 * building the body before the header because the font and colour tables are only known once the
 * text has been walked. Input that is not RTF is loaded as plain text.
 */
#include "platform/text/RtfText.h"

#include "platform/text/TextCodec.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cctype>
#include <map>
#include <vector>

namespace kest::text {

namespace {

// Limits the saved states, so badly nested input cannot grow the stack without end.
constexpr int kMaxDepth = 256;
// An inch has 1440 twips, and 1440 / 96 = 15. An indent of 720 twips is thus 48 pixels.
constexpr int kTwipsPerPixel = 15; // at 96 dots per inch

// The Windows code page of a font's character set (\fcharsetN); 0 when the set
// names none of its own.
int codePageOfCharset(int charset)
{
    switch (charset) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
    }
}

// Says what the bytes of the current group are: document text, entries of one of the two tables,
// or something to pass over.
enum class Dest { Text, FontTable, ColorTable, Skip };

// All that a group can change and its closing brace must undo. It is copied on every opening
// brace, so an inner group starts with the settings of the outer one.
struct State {
    Dest dest = Dest::Text;
    QTextCharFormat cf;
    QTextBlockFormat bf;
    int uc = 1;
    int codePage = 1252;
};

struct FontEntry {
    QString name;
    // 0 means that the font names no code page and the one of the document applies.
    int codePage = 0;
};

// Groups marked with \* are skipped without this list; it is for those that can come without the
// mark. Their content would otherwise appear as document text. Of a field, only the instruction is
// listed, so its visible result is kept.
bool isDestinationToSkip(const QByteArray &word)
{
    static const QList<QByteArray> words = {
        "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf", "footer",
        "footerl", "footerr", "footerf", "footnote", "annotation", "fldinst", "themedata",
        "colorschememapping", "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl",
        "generator", "xmlnstbl", "bkmkstart", "bkmkend", "pn", "filetbl", "revtbl", "mmathPr",
        "pgdsctbl", "wgrffmtfilter", "nonshppict", "shp", "shpinst", "comment", "private"};
    return words.contains(word);
}

// Text passes through two buffers. m_bytes holds raw bytes until they can be decoded together,
// since one character may take two of them; m_pending holds decoded text until its format changes
// or the paragraph ends. The input is held by reference and must live until run returns.
class RtfReader
{
public:
    RtfReader(const QByteArray &in, QTextDocument *document)
        : m_in(in)
        , m_doc(document)
        , m_cursor(document)
    {
    }

    // Replaces the content of the document. A stray closing brace is ignored and groups left open
    // at the end are closed, so damaged input still gives a document.
    void run()
    {
        m_doc->clear();
        m_cursor = QTextCursor(m_doc);
        const qsizetype n = m_in.size();
        while (m_pos < n) {
            const char ch = m_in.at(m_pos++);
            if (ch == '{') {
                // The bytes before the brace belong to the state before it, so they are flushed
                // before that state is saved or replaced.
                flushBytes();
                m_skipChars = 0;
                if (int(m_stack.size()) >= kMaxDepth) {
                    // A group beyond the limit is only counted and shares the state of the last
                    // saved one. Its closing brace lowers the count instead of popping, which
                    // keeps the outer groups matched.
                    ++m_overflow;
                    continue;
                }
                m_stack.push_back(m_st);
            } else if (ch == '}') {
                flushBytes();
                m_skipChars = 0;
                if (m_overflow > 0) {
                    --m_overflow;
                    continue;
                }
                endGroup();
            } else if (ch == '\\') {
                controlSequence();
            } else if (ch == '\r' || ch == '\n') {
                // Line breaks in the file only lay out the source; paragraphs come from \par.
                continue;
            } else {
                plainByte(ch);
            }
        }
        flushBytes();
        while (!m_stack.empty())
            endGroup();
        finish();
    }

private:
    // Restores the state saved by the matching brace. A font whose name lacks the closing
    // semicolon is stored here; after a semicolon the number is already -1 and storeFont adds
    // nothing.
    void endGroup()
    {
        if (m_st.dest == Dest::FontTable)
            storeFont();
        if (m_stack.empty())
            return;
        m_st = m_stack.back();
        m_stack.pop_back();
    }

    void plainByte(char ch)
    {
        if (m_st.dest == Dest::Skip)
            return;
        if (m_skipChars > 0) {
            --m_skipChars;
            return;
        }
        if (m_st.dest == Dest::FontTable) {
            if (ch == ';')
                storeFont();
            else
                m_fontName.append(ch);
            return;
        }
        if (m_st.dest == Dest::ColorTable) {
            if (ch == ';') {
                // Each semicolon ends one entry, and an entry without components is stored as an
                // invalid colour to keep the numbering. In "\colortbl ;\red255;" entry 0 is
                // invalid and entry 1 is red.
                m_colors.append(m_hasComponent ? QColor(m_red, m_green, m_blue) : QColor());
                m_red = m_green = m_blue = 0;
                m_hasComponent = false;
            }
            return;
        }
        m_bytes.append(ch);
        // One value serves the whole buffer, because the control words that change the code page
        // flush it first.
        m_bytesCodePage = m_st.codePage;
    }

    // Ends the open font entry, if there is one, and clears the fields for the next. A repeated
    // number replaces the earlier font.
    void storeFont()
    {
        if (m_fontNumber >= 0) {
            FontEntry f;
            f.name = decode(m_fontName, m_docCodePage).trimmed();
            f.codePage = m_fontCodePage;
            m_fonts[m_fontNumber] = f;
        }
        m_fontName.clear();
        m_fontNumber = -1;
        m_fontCodePage = 0;
    }

    // Starts just after the backslash and leaves m_pos after the whole sequence. "\fs24 Hi" gives
    // the word "fs" with parameter 24, and "Hi" remains as text.
    void controlSequence()
    {
        const qsizetype n = m_in.size();
        if (m_pos >= n)
            return;
        const char ch = m_in.at(m_pos);
        if (!std::isalpha(static_cast<unsigned char>(ch))) {
            ++m_pos;
            controlSymbol(ch);
            return;
        }
        QByteArray word;
        while (m_pos < n && std::isalpha(static_cast<unsigned char>(m_in.at(m_pos))) && word.size() < 32)
            word.append(m_in.at(m_pos++));
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        // The minus sign belongs to the word only when a digit follows; otherwise it is left in
        // place as text.
        if (m_pos < n && m_in.at(m_pos) == '-' && m_pos + 1 < n
            && std::isdigit(static_cast<unsigned char>(m_in.at(m_pos + 1)))) {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < n && std::isdigit(static_cast<unsigned char>(m_in.at(m_pos)))) {
            // Ten digits fit easily into a long long. Further ones are read past but not added, so
            // the value cannot overflow before it is limited below.
            if (digits < 10)
                param = param * 10 + (m_in.at(m_pos) - '0');
            ++digits;
            ++m_pos;
            hasParam = true;
        }
        if (negative)
            param = -param;
        // One space after a control word is its delimiter and not text; a second space would be.
        if (m_pos < n && m_in.at(m_pos) == ' ')
            ++m_pos;
        controlWord(word, hasParam, int(qBound<long long>(-2147483647LL, param, 2147483647LL)));
    }

    void controlSymbol(char ch)
    {
        switch (ch) {
        case '\'': {
            // Fewer than two characters are left, so there is no full hexadecimal pair to read.
            if (m_pos + 2 > m_in.size())
                return;
            bool ok = false;
            const int value = m_in.mid(m_pos, 2).toInt(&ok, 16);
            m_pos += 2;
            // Does not flush, so neighbouring bytes are decoded together: in code page 932,
            // \'93\'fa is one character. A pair that is not hexadecimal is passed over.
            if (ok)
                plainByte(char(value));
            return;
        }
        case '\\':
        case '{':
        case '}':
            plainByte(ch);
            return;
        default:
            break;
        }
        // Everything else ends the run of text bytes before it.
        flushBytes();
        switch (ch) {
        case '*':
            // The mark stands at the start of a group that a reader may ignore. The group is
            // skipped whatever word follows, and its closing brace brings the old destination
            // back.
            m_st.dest = Dest::Skip;
            return;
        case '~': text(QString(QChar(0x00A0))); return;
        case '_': text(QString(QChar(0x2011))); return;
        case '-': return; // optional hyphen
        case '\r':
        case '\n': paragraph(); return; // same as \par
        case '\t': text(QStringLiteral("\t")); return;
        default: return;
        }
    }

    // The order of the tests matters: \bin comes first, then skipped groups, then the two tables,
    // and only after them the words for document text. Inside a table, words such as \f and \b
    // therefore do not touch the text format.
    void controlWord(const QByteArray &w, bool hasParam, int p)
    {
        // \bin is followed by raw bytes that must never be read as RTF.
        if (w == "bin") {
            flushBytes();
            // Done in skipped groups too, because a brace among the raw bytes would upset the
            // group count. A negative length counts as 0, and one beyond the end stops at the end.
            m_pos = qMin(m_in.size(), m_pos + qsizetype(qMax(0, p)));
            return;
        }
        if (m_st.dest == Dest::Skip)
            return;
        // The bytes gathered so far must get the format and code page that held before this word.
        flushBytes();
        if (m_st.dest == Dest::ColorTable) {
            if (w == "red") { m_red = qBound(0, p, 255); m_hasComponent = true; }
            else if (w == "green") { m_green = qBound(0, p, 255); m_hasComponent = true; }
            else if (w == "blue") { m_blue = qBound(0, p, 255); m_hasComponent = true; }
            return;
        }
        if (m_st.dest == Dest::FontTable) {
            if (w == "f") {
                // Several fonts may stand in one group, so a new number first closes the entry
                // before it.
                storeFont();
                m_fontNumber = p;
            } else if (w == "fcharset") {
                m_fontCodePage = codePageOfCharset(p);
            } else if (w == "cpg" && p > 0) {
                m_fontCodePage = p;
            }
            return;
        }
        // A destination lasts until the brace that closes its group, where the saved state
        // returns.
        if (w == "fonttbl") { m_st.dest = Dest::FontTable; return; }
        if (w == "colortbl") { m_st.dest = Dest::ColorTable; return; }
        if (isDestinationToSkip(w)) { m_st.dest = Dest::Skip; return; }

        // Sets the default for fonts without a code page of their own as well as the current one.
        if (w == "ansicpg" && p > 0) { m_docCodePage = p; m_st.codePage = p; return; }
        if (w == "ansi") return;
        if (w == "mac") { m_docCodePage = m_st.codePage = 10000; return; }
        if (w == "pc") { m_docCodePage = m_st.codePage = 437; return; }
        if (w == "pca") { m_docCodePage = m_st.codePage = 850; return; }
        if (w == "deff") { m_defaultFont = p; return; }
        if (w == "uc") { m_st.uc = qBound(0, p, 8); return; }
        if (w == "u") {
            // The parameter is a signed 16-bit number, so larger codes arrive negative: -10179 +
            // 65536 = 55357, which is 0xD83D. A character beyond 0xFFFF comes as two such words,
            // whose halves meet again in m_pending.
            const int code = p < 0 ? p + 65536 : p;
            if (code >= 0 && code <= 0xFFFF)
                text(QString(QChar(char16_t(code))));
            m_skipChars = m_st.uc;
            return;
        }

        if (w == "par" || w == "sect" || w == "page" || w == "row") { paragraph(); return; }
        if (w == "line") { text(QString(QChar::LineSeparator)); return; }
        // Together with \row above, this turns a table row into one paragraph with a tab after
        // each cell.
        if (w == "tab" || w == "cell") { text(QStringLiteral("\t")); return; }
        if (w == "lquote") { text(QString(QChar(0x2018))); return; }
        if (w == "rquote") { text(QString(QChar(0x2019))); return; }
        if (w == "ldblquote") { text(QString(QChar(0x201C))); return; }
        if (w == "rdblquote") { text(QString(QChar(0x201D))); return; }
        if (w == "bullet") { text(QString(QChar(0x2022))); return; }
        if (w == "endash") { text(QString(QChar(0x2013))); return; }
        if (w == "emdash") { text(QString(QChar(0x2014))); return; }
        if (w == "enspace" || w == "emspace" || w == "qmspace") { text(QStringLiteral(" ")); return; }

        // A switch is on without a parameter or with any but 0: \b and \b1 turn bold on, \b0 turns
        // it off.
        const bool on = !hasParam || p != 0;
        QTextCharFormat &cf = m_st.cf;
        // The code page goes back along with the font, since it depends on the font.
        if (w == "plain") { cf = QTextCharFormat(); m_st.codePage = fontCodePage(m_defaultFont); return; }
        if (w == "b") { cf.setFontWeight(on ? QFont::Bold : QFont::Normal); return; }
        if (w == "i") { cf.setFontItalic(on); return; }
        if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth") {
            cf.setFontUnderline(on);
            return;
        }
        if (w == "ulnone") { cf.setFontUnderline(false); return; }
        if (w == "strike" || w == "striked") { cf.setFontStrikeOut(on); return; }
        if (w == "fs") {
            if (p > 0)
                cf.setFontPointSize(p / 2.0);
            return;
        }
        if (w == "f") {
            const auto it = m_fonts.find(p);
            if (it != m_fonts.end() && !it->second.name.isEmpty())
                cf.setFontFamilies({it->second.name});
            // Changes even when the font has no usable name, so the bytes that follow are still
            // decoded by its character set. An unknown number gives the code page of the document.
            m_st.codePage = fontCodePage(p);
            return;
        }
        if (w == "cf") {
            // Entry 0, an unknown index or an entry without components gives an invalid colour,
            // which puts the default back.
            const QColor c = color(p);
            if (c.isValid())
                cf.setForeground(c);
            else
                cf.clearForeground();
            return;
        }
        if (w == "highlight" || w == "cb" || w == "chcbpat") {
            const QColor c = color(p);
            if (c.isValid())
                cf.setBackground(c);
            else
                cf.clearBackground();
            return;
        }

        QTextBlockFormat &bf = m_st.bf;
        // Resets paragraph settings only; the character format is left to \plain.
        if (w == "pard") { bf = QTextBlockFormat(); return; }
        if (w == "ql") { bf.setAlignment(Qt::AlignLeft); return; }
        if (w == "qc") { bf.setAlignment(Qt::AlignHCenter); return; }
        if (w == "qr") { bf.setAlignment(Qt::AlignRight); return; }
        if (w == "qj") { bf.setAlignment(Qt::AlignJustify); return; }
        if (w == "li") { bf.setLeftMargin(double(p) / kTwipsPerPixel); return; }
        if (w == "ri") { bf.setRightMargin(double(p) / kTwipsPerPixel); return; }
        if (w == "fi") { bf.setTextIndent(double(p) / kTwipsPerPixel); return; }
        if (w == "sb") { bf.setTopMargin(double(p) / kTwipsPerPixel); return; }
        if (w == "sa") { bf.setBottomMargin(double(p) / kTwipsPerPixel); return; }
        // Any other word changes nothing this reader shows.
    }

    int fontCodePage(int font) const
    {
        const auto it = m_fonts.find(font);
        if (it != m_fonts.end() && it->second.codePage > 0)
            return it->second.codePage;
        return m_docCodePage;
    }

    QColor color(int index) const
    {
        // Index 0 is the automatic colour by convention, so it is not looked up.
        return index > 0 && index < m_colors.size() ? m_colors.at(index) : QColor();
    }

    QString decode(const QByteArray &bytes, int codePage)
    {
        if (bytes.isEmpty())
            return {};
        // Codecs are kept per code page, so each is looked up by name once. A code page that
        // TextCodec does not know is read as CP1252.
        auto it = m_codecs.find(codePage);
        if (it == m_codecs.end()) {
            const QString name = QStringLiteral("CP") + QString::number(codePage);
            it = m_codecs
                     .emplace(codePage, TextCodec::forName(TextCodec::isKnown(name) ? name : QStringLiteral("CP1252")))
                     .first;
        }
        return it->second.decode(bytes);
    }

    void flushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        const QByteArray bytes = m_bytes;
        m_bytes.clear();
        // Uses the format now in m_st, so callers must flush before they change it.
        text(decode(bytes, m_bytesCodePage));
    }

    // Takes text that is already decoded. Bytes still waiting in m_bytes come earlier in the file,
    // so they must be flushed before a call from outside flushBytes.
    void text(const QString &s)
    {
        if (m_st.dest != Dest::Text || s.isEmpty())
            return;
        // Text of the same format is joined, so a run split by unrelated control words is inserted
        // in one piece.
        if (!m_pending.isEmpty() && m_pendingFormat != m_st.cf)
            flushText();
        m_pendingFormat = m_st.cf;
        m_pending += s;
        m_textSincePar = true;
    }

    void flushText()
    {
        if (m_pending.isEmpty())
            return;
        m_cursor.insertText(m_pending, m_pendingFormat);
        m_pending.clear();
    }

    // Ends the current paragraph. Its format is applied here and not when the words are read,
    // since they may stand anywhere before the \par.
    void paragraph()
    {
        if (m_st.dest != Dest::Text)
            return;
        // What is left in the buffers belongs to the paragraph being closed, and must go in before
        // the new block does.
        flushBytes();
        flushText();
        m_cursor.setBlockFormat(m_st.bf);
        // The next paragraph starts with the same settings, because in RTF they hold until \pard.
        m_cursor.insertBlock(m_st.bf, m_st.cf);
        m_textSincePar = false;
        m_sawPar = true;
    }

    void finish()
    {
        flushText();
        // True when nothing was written after the last \par. Only one empty paragraph is removed,
        // so blank ones before it stay.
        if (m_sawPar && !m_textSincePar) {
            // The closing \par that writers put after the last paragraph makes no
            // paragraph of its own.
            m_cursor.deletePreviousChar();
        } else {
            m_cursor.setBlockFormat(m_st.bf);
        }
        // Looked up only now because \deff comes before the font table in the header.
        if (const auto it = m_fonts.find(m_defaultFont); it != m_fonts.end() && !it->second.name.isEmpty()) {
            QFont f = m_doc->defaultFont();
            f.setFamilies({it->second.name});
            m_doc->setDefaultFont(f);
        }
        // Filling the document marks it as changed, but loading is not an edit.
        m_doc->setModified(false);
    }

    const QByteArray &m_in;
    qsizetype m_pos = 0;
    QTextDocument *m_doc;
    QTextCursor m_cursor;
    // One saved state for each open group, the outermost first.
    std::vector<State> m_stack;
    State m_st;
    int m_overflow = 0;
    int m_skipChars = 0;

    std::map<int, FontEntry> m_fonts;
    int m_defaultFont = 0;
    int m_docCodePage = 1252;
    // -1 while no font entry is open.
    int m_fontNumber = -1;
    int m_fontCodePage = 0;
    QByteArray m_fontName;

    QList<QColor> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;
    // Tells black, which is \red0\green0\blue0, from an entry that names no colour.
    bool m_hasComponent = false;

    QByteArray m_bytes;
    int m_bytesCodePage = 1252;
    std::map<int, TextCodec> m_codecs;

    QString m_pending;
    QTextCharFormat m_pendingFormat;
    // Together with m_sawPar, lets finish recognise a closing \par.
    bool m_textSincePar = false;
    bool m_sawPar = false;
};

// ---------------------------------------------------------------- writer

void appendEscaped(QByteArray &out, const QString &text)
{
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case '\\': out += "\\\\"; continue;
        case '{': out += "\\{"; continue;
        case '}': out += "\\}"; continue;
        // The space ends the control word, so a letter after it is not read as part of the word.
        case '\t': out += "\\tab "; continue;
        case 0x2028:
        case 0x2029: out += "\\line "; continue;
        case 0x00A0: out += "\\~"; continue;
        case 0x2011: out += "\\_"; continue;
        case 0xFFFC: continue; // objects (images) are not kept
        default: break;
        }
        // The remaining control characters have no use as text and are dropped.
        if (u < 0x20)
            continue;
        if (u < 0x7F) {
            out += char(u);
            continue;
        }
        out += "\\u" + QByteArray::number(int(qint16(u))) + '?';
    }
}

// Gives the first family only, since an RTF font entry is written with one name. Empty means that
// the text uses the default font.
QString fontFamily(const QTextCharFormat &f)
{
    const QStringList families = f.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
}

} // namespace

bool isRtf(const QByteArray &bytes)
{
    // White space before the opening brace is allowed.
    return bytes.trimmed().startsWith("{\\rtf");
}

// Does nothing without a document. Either way of loading replaces the old content and leaves the
// document unmodified.
void readRtf(const QByteArray &bytes, QTextDocument *document)
{
    if (!document)
        return;
    if (!isRtf(bytes)) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8.decode(bytes);
        // Bytes that are not valid UTF-8 are taken as CP1252 and decoded again from the start.
        if (utf8.hasError())
            text = TextCodec::forName(QStringLiteral("CP1252")).decode(bytes);
        document->setPlainText(text);
        document->setModified(false);
        return;
    }
    RtfReader(bytes, document).run();
}

// Walks blocks and fragments into body, filling the font and colour lists on the way, then puts
// the header in front. The document must not be null.
QByteArray writeRtf(const QTextDocument *document)
{
    // The default font takes number 0, which \deff0 in the header refers to. Text without a family
    // of its own needs no \f.
    QStringList fonts{document->defaultFont().family()};
    QList<QColor> colors;
    auto fontIndex = [&](const QString &family) {
        qsizetype i = fonts.indexOf(family);
        if (i < 0) {
            fonts.append(family);
            i = fonts.size() - 1;
        }
        return int(i);
    };
    auto colorIndex = [&](const QColor &c) {
        const QColor rgb = c.toRgb();
        // Colours are compared without their transparency, which RTF does not hold. The result is
        // one higher than the list index, as entry 0 of the table is the automatic colour.
        for (qsizetype i = 0; i < colors.size(); ++i)
            if (colors.at(i).rgb() == rgb.rgb())
                return int(i) + 1;
        colors.append(rgb);
        return int(colors.size());
    };

    QByteArray body;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat bf = block.blockFormat();
        // Undoes the settings of the paragraph before, so only values that differ from the
        // defaults are written below. Left alignment therefore needs no word.
        body += "\\pard";
        const Qt::Alignment a = bf.alignment() & Qt::AlignHorizontal_Mask;
        if (a & Qt::AlignHCenter)
            body += "\\qc";
        else if (a & Qt::AlignJustify)
            body += "\\qj";
        else if (a & Qt::AlignRight)
            body += "\\qr";
        const struct {
            const char *word;
            double value;
        } margins[] = {{"\\li", bf.leftMargin()}, {"\\ri", bf.rightMargin()}, {"\\fi", bf.textIndent()},
                       {"\\sb", bf.topMargin()}, {"\\sa", bf.bottomMargin()}};
        for (const auto &m : margins)
            if (m.value != 0)
                body += m.word + QByteArray::number(qRound(m.value * kTwipsPerPixel));
        // Ends the last control word; without it, text starting with a digit would be read as part
        // of its number.
        body += ' ';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat cf = fragment.charFormat();
            QByteArray props;
            const QString family = fontFamily(cf);
            if (!family.isEmpty())
                props += "\\f" + QByteArray::number(fontIndex(family));
            // Written in half points, so 10.5 points becomes \fs21.
            if (cf.hasProperty(QTextFormat::FontPointSize))
                props += "\\fs" + QByteArray::number(qRound(cf.fontPointSize() * 2));
            // RTF knows only bold or not, so weights from DemiBold up are all written as bold.
            if (cf.hasProperty(QTextFormat::FontWeight) && cf.fontWeight() >= QFont::DemiBold)
                props += "\\b";
            if (cf.fontItalic())
                props += "\\i";
            if (cf.fontUnderline())
                props += "\\ul";
            if (cf.fontStrikeOut())
                props += "\\strike";
            if (cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().style() != Qt::NoBrush)
                props += "\\cf" + QByteArray::number(colorIndex(cf.foreground().color()));
            if (cf.hasProperty(QTextFormat::BackgroundBrush) && cf.background().style() != Qt::NoBrush)
                props += "\\highlight" + QByteArray::number(colorIndex(cf.background().color()));
            QByteArray text;
            appendEscaped(text, fragment.text());
            if (props.isEmpty()) {
                body += text;
            } else {
                // The braces end the format with the fragment, so nothing has to be switched off
                // afterwards.
                body += '{' + props + ' ' + text + '}';
            }
        }
        // \par separates paragraphs here, so none follows the last block.
        if (block.next().isValid())
            body += "\\par\r\n";
    }

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
    for (qsizetype i = 0; i < fonts.size(); ++i) {
        QString name = fonts.at(i);
        // A semicolon ends a font entry, so it cannot be part of the name.
        name.remove(QLatin1Char(';'));
        QByteArray escaped;
        appendEscaped(escaped, name);
        out += "{\\f" + QByteArray::number(i) + "\\fnil " + escaped + ";}";
    }
    out += '}';
    if (!colors.isEmpty()) {
        // The lone semicolon is entry 0, the automatic colour; the first colour of the list
        // becomes number 1, as colorIndex counts.
        out += "{\\colortbl ;";
        for (const QColor &c : colors)
            out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue"
                   + QByteArray::number(c.blue()) + ';';
        out += '}';
    }
    out += "\r\n" + body + "}\r\n";
    return out;
}

} // namespace kest::text
