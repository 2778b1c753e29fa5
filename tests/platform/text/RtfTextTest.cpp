/*
 * Checks RTF reading and writing by comparing whole documents in a compact text form. describe()
 * flattens a QTextDocument into one string, so a table of RTF sources can be held against
 * literals, and a document against its own copy after a write and a read. The last tests hand the
 * reader plain text, empty input and damaged RTF, where it has to end and leave a document that
 * can still be used. Documents are local to their test, but some are read into several times, so a
 * read must replace the former content.
 */
#include "platform/text/RtfText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

using kest::text::isRtf;
using kest::text::readRtf;
using kest::text::writeRtf;

namespace {

// The fragments of a document as "text|b|i|u|s|colour|size" lines, one per
// fragment, paragraphs separated by "¶".
QString describe(const QTextDocument &doc)
{
    QStringList out;
    // An empty block still adds an entry to out. That is how a stray paragraph shows: if the
    // closing \par opened one, "Un ¶ Deux" would come out with a further " ¶ " at its end.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QStringList fragments;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat cf = f.charFormat();
            QString d = f.text();
            if (cf.fontWeight() >= QFont::Bold)
                d += QStringLiteral("|b");
            if (cf.fontItalic())
                d += QStringLiteral("|i");
            if (cf.fontUnderline())
                d += QStringLiteral("|u");
            if (cf.fontStrikeOut())
                d += QStringLiteral("|s");
            // Tests whether a colour was set, not which one is drawn. After \cf0 the text must
            // carry no colour property at all, so "noir" is expected without "#000000".
            if (cf.hasProperty(QTextFormat::ForegroundBrush))
                d += QStringLiteral("|") + cf.foreground().color().name();
            // Point sizes, while RTF counts half points: \fs28 shows as 14 and \fs24 as 12.
            if (cf.hasProperty(QTextFormat::FontPointSize))
                d += QStringLiteral("|") + QString::number(cf.fontPointSize());
            fragments << d;
        }
        const Qt::Alignment a = b.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        // Left and justified paragraphs both get no prefix, so a comparison through this string
        // cannot tell them apart.
        const QString align = a & Qt::AlignHCenter ? QStringLiteral("C:") : a & Qt::AlignRight ? QStringLiteral("R:") : QString();
        out << align + fragments.join(QStringLiteral(" / "));
    }
    return out.join(QStringLiteral(" ¶ "));
}

QString read(const QByteArray &rtf)
{
    QTextDocument doc;
    readRtf(rtf, &doc);
    return describe(doc);
}

} // namespace

TEST(RtfText, ReadsTheSubsetWordProcessorsWrite)
{
    struct Case {
        const char *name;
        const char *rtf;
        const char *expected;
    } cases[] = {
        {"plain paragraphs, the closing \\par makes no paragraph",
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard Un\\par Deux\\par\r\n}", "Un ¶ Deux"},
        {"bold, italic, underline, strike, groups restore",
         "{\\rtf1 a{\\b b}{\\i i}\\ul u\\ulnone{\\strike s}\\b0 z}", "a / b|b / i|i / u|u / s|s / z"},
        {"colours and sizes", "{\\rtf1{\\colortbl ;\\red255\\green0\\blue0;}\\cf1\\fs28 rouge\\cf0\\fs24  noir}",
         "rouge|#ff0000|14 /  noir|12"},
        {"code page bytes and Unicode with its fallback",
         "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\u8364?\\u-4064?}", "café €\xEF\x80\xA0"},
        {"\\uc2 skips two fallback characters", "{\\rtf1\\uc2 x\\u233\\'65\\'65y}", "xéy"},
        {"escaped braces and backslash, tab, line break, non-breaking space",
         "{\\rtf1 \\{a\\}\\\\\\tab b\\line c\\~d}", "{a}\\\tb\xE2\x80\xA8""c\xC2\xA0""d"},
        {"alignment per paragraph", "{\\rtf1\\pard\\qc centre\\par\\pard\\qr droite\\par\\pard gauche}",
         "C:centre ¶ R:droite ¶ gauche"},
        {"destinations it does not show are skipped",
         "{\\rtf1{\\*\\generator Msftedit;}{\\info{\\title T}}{\\stylesheet{\\s1 x;}}{\\pict\\pngblip 89504e47}"
         "{\\*\\unknown z}texte}",
         "texte"},
        {"a field shows its result", "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt lien}}}", "lien"},
        {"a Cyrillic font reads its bytes in its code page",
         "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\f1 \\'cf\\'f0\\f0 }", "Пр"},
        {"\\bin bytes are never read as RTF", "{\\rtf1 a\\bin3 {}\\b}", "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.rtf), QString::fromUtf8(c.expected));
    }
}

TEST(RtfText, WhatItWritesReadsBackTheSame)
{
    QTextDocument doc;
    QTextCursor cur(&doc);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat red;
    red.setForeground(QColor(200, 10, 20));
    red.setFontItalic(true);
    red.setFontPointSize(15);
    // Braces and the backslash are RTF syntax, so this run comes back unchanged only if the writer
    // escapes them.
    cur.insertText(QStringLiteral("Normal {x} \\ "));
    cur.insertText(QStringLiteral("gras"), bold);
    cur.insertText(QStringLiteral(" rouge été €"), red);
    QTextBlockFormat centre;
    centre.setAlignment(Qt::AlignHCenter);
    cur.insertBlock(centre);
    cur.insertText(QStringLiteral("centré\tavec tab"));
    // An explicit default block format ends the centring; insertBlock() without a format would
    // carry it on to this paragraph.
    cur.insertBlock(QTextBlockFormat());
    // The clef lies outside the 16-bit range and takes two UTF-16 units in a QString, and both
    // must survive the trip through ASCII.
    cur.insertText(QStringLiteral("𝄞 clé"));

    const QByteArray rtf = writeRtf(&doc);
    ASSERT_TRUE(isRtf(rtf));
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // the comparison with 0x80.
    for (const char ch : rtf)
        ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "the writer keeps to ASCII";
    QTextDocument back;
    readRtf(rtf, &back);
    EXPECT_EQ(describe(back), describe(doc));
    EXPECT_EQ(back.toPlainText(), doc.toPlainText());
    // Written again, the text is the same bytes.
    EXPECT_EQ(writeRtf(&back), rtf);
}

TEST(RtfText, BytesThatAreNotRtfAreShownAsText)
{
    QTextDocument doc;
    readRtf(QByteArray("note simple\nligne 2"), &doc);
    EXPECT_EQ(doc.toPlainText(), "note simple\nligne 2");
    // 0xE9 would start a three-byte UTF-8 sequence, but the s after it is no continuation byte.
    // The text is therefore read as windows-1252, where 0xE9 is é.
    readRtf(QByteArray("r\xE9sum\xE9"), &doc); // windows-1252, not UTF-8
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("résumé"));
    // Empty input must clear the text of the previous read and leave the document unmodified.
    readRtf(QByteArray(), &doc);
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_FALSE(doc.isModified());
}

TEST(RtfText, MalformedInputNeverFails)
{
    // Every character of a valid text removed, and every one replaced by a brace or
    // a backslash: the reader always ends and keeps what it can.
    const QByteArray valid = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red1\\green2\\blue3;}"
                             "\\pard\\qc{\\b\\cf1 gras\\'e9}\\u8364?\\par{\\*\\x y}fin}";
    for (qsizetype i = 0; i < valid.size(); ++i) {
        // remove() and replace() change the array they are called on, so each variant starts from
        // a fresh copy of valid.
        for (const QByteArray &mutated : {QByteArray(valid).remove(i, 1), QByteArray(valid).replace(i, 1, "{"),
                                          QByteArray(valid).replace(i, 1, "\\"), QByteArray(valid).replace(i, 1, "}")}) {
            QTextDocument doc;
            readRtf(mutated, &doc);
        }
    }
    QTextDocument doc;
    // A reader that called itself once per open brace could run out of stack at this depth.
    readRtf(QByteArray("{\\rtf1 ") + QByteArray(100000, '{') + "deep" + QByteArray(100000, '}'), &doc);
    EXPECT_EQ(doc.toPlainText(), "deep");
    // Groups still open at the end of the input are taken as closed, and their text is kept.
    readRtf("{\\rtf1 unbalanced {\\b bold", &doc);
    EXPECT_EQ(doc.toPlainText(), "unbalanced bold");
    // Numbers out of range, a colour missing from the table and broken hex escapes: reaching the
    // end of the test is the whole check.
    readRtf("{\\rtf1 \\fs-20\\cf99999\\u99999999 \\'zz\\'", &doc);
}
