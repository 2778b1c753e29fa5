/*
 * Builds WordprocessingML by string substitution: the small helpers return fragments that the
 * caller nests, runs inside a paragraph and paragraphs inside a body, and makeDocument wraps them
 * in whole parts of a blank package. Header and footer are stored first, because the section
 * properties at the end of the body quote the relationship ids handed out for them. Text is
 * inserted unescaped, so an ampersand or angle bracket has to arrive as an entity.
 */
#pragma once

// Small document packages written by the tests: a body, a header and a footer
// given as WordprocessingML fragments.

#include "platform/docx/DocxPackage.h"

#include <QString>

namespace kest::docx::test {

inline const char *const Namespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

/// A run of text.
inline QString run(const QString &text)
{
    // The preserve attribute keeps leading and trailing spaces, which a word processor may
    // otherwise drop.
    return QStringLiteral("<w:r><w:t xml:space=\"preserve\">%1</w:t></w:r>").arg(text);
}

/// A field whose code is given in pieces, one run each, and whose old result is given.
inline QString complexField(const QStringList &codePieces, const QString &oldResult = QStringLiteral("«old»"))
{
    QString out = QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>");
    // The pieces are joined by nobody here: a reader has to concatenate the runs between begin and
    // separate to get the field code.
    for (const QString &piece : codePieces)
        out += QStringLiteral("<w:r><w:instrText xml:space=\"preserve\">%1</w:instrText></w:r>").arg(piece);
    out += QStringLiteral("<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>") + run(oldResult)
           + QStringLiteral("<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>");
    return out;
}

inline QString paragraph(const QString &content)
{
    return QStringLiteral("<w:p>%1</w:p>").arg(content);
}

/// A package with that body and, when given, a header and a footer.
inline DocxPackage makeDocument(const QString &body, const QString &header = {}, const QString &footer = {},
                                const QString &extraSectPr = {})
{
    DocxPackage pkg = DocxPackage::blank();
    QString refs;
    // The type word serves twice: "header" ends the relationship type and also names the
    // w:headerReference element.
    const auto addPart = [&](const QString &name, const char *root, const QString &content, const char *type,
                             const char *contentType) {
        // The three-argument arg() substitutes in one pass, so a percent sign and digit inside the
        // content stay as they are.
        pkg.setBytes(QStringLiteral("word/") + name,
                     QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:%1 %2>%3</w:%1>")
                         .arg(QString::fromLatin1(root), QString::fromLatin1(Namespaces), content)
                         .toUtf8());
        // The target is relative to the folder of word/document.xml, hence the bare name without
        // "word/".
        const QString id = pkg.addRelationship(
            QStringLiteral("word/document.xml"),
            QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/") + type, name);
        pkg.setOverrideContentType(QStringLiteral("word/") + name, QString::fromLatin1(contentType));
        refs += QStringLiteral("<w:%1Reference w:type=\"default\" r:id=\"%2\"/>").arg(QString::fromLatin1(type), id);
    };
    if (!header.isEmpty())
        addPart(QStringLiteral("header1.xml"), "hdr", header, "header",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml");
    if (!footer.isEmpty())
        addPart(QStringLiteral("footer1.xml"), "ftr", footer, "footer",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml");
    // The references come first in sectPr, as the schema orders them. The page is A4, measured in
    // twentieths of a point.
    pkg.setBytes(QStringLiteral("word/document.xml"),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document %1><w:body>%2<w:sectPr>%3"
                                "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1417\" w:right=\"1417\" "
                                "w:bottom=\"1417\" w:left=\"1417\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/>"
                                "%4</w:sectPr></w:body></w:document>")
                     .arg(QString::fromLatin1(Namespaces), body, refs, extraSectPr)
                     .toUtf8());
    return pkg;
}

} // namespace kest::docx::test
