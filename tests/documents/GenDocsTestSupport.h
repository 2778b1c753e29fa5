#pragma once

// Templates written by the generator tests: DOCVARIABLE fields (a nested field
// given as its own code), paragraphs, and packages saved under a folder.

#include "core/Wtool32.h"
#include "documents/GenDocs.h"
#include "platform/docx/DocxMerge.h"

#include "../platform/docx/DocxTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace kest::test::gendocs {

using docx::test::paragraph;
using docx::test::run;

inline QString instr(const QString &code)
{
    return QStringLiteral("<w:r><w:instrText xml:space=\"preserve\">%1</w:instrText></w:r>").arg(XmlEscape(code));
}

/// A DOCVARIABLE field; each "{…}" of the code is a nested DOCVARIABLE field of that code.
inline QString dv(const QString &code)
{
    QString out = QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>");
    QString rest = QStringLiteral(" DOCVARIABLE ") + code + u' ';
    for (;;) {
        const int open = rest.indexOf(u'{');
        if (open < 0)
            break;
        const int close = rest.indexOf(u'}', open);
        out += instr(rest.left(open)) + dv(rest.mid(open + 1, close - open - 1));
        rest = rest.mid(close + 1);
    }
    out += instr(rest) + QStringLiteral("<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>") + run(QStringLiteral("«x»"))
           + QStringLiteral("<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>");
    return out;
}

/// A paragraph of text and fields: "text {code} text".
inline QString line(const QString &content)
{
    QString out;
    QString rest = content;
    for (;;) {
        const int open = rest.indexOf(u'{');
        if (open < 0)
            break;
        int depth = 0, close = open;
        for (; close < rest.size(); ++close) {
            if (rest[close] == u'{')
                ++depth;
            else if (rest[close] == u'}' && --depth == 0)
                break;
        }
        if (open > 0)
            out += run(XmlEscape(rest.left(open)));
        out += dv(rest.mid(open + 1, close - open - 1));
        rest = rest.mid(close + 1);
    }
    if (!rest.isEmpty())
        out += run(XmlEscape(rest));
    return paragraph(out);
}

/// A document of these lines (and header and footer lines) saved at path.
inline QString writeDocument(const QString &path, const QStringList &lines, const QString &header = {},
                             const QString &footer = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString body;
    for (const QString &l : lines)
        body += line(l);
    docx::test::makeDocument(body, header.isEmpty() ? QString() : line(header),
                             footer.isEmpty() ? QString() : line(footer))
        .save(path);
    return path;
}

/// The standard output of a tool (pdftotext, pdfinfo, zbarimg …), which must succeed.
inline QString tool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace kest::test::gendocs
