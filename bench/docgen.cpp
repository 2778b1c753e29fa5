// Merges a template of five DOCVARIABLE fields (one table row) with 5,000 rows,
// saves the document and prints fields per second.
// Run by hand: build/bench/bench_docgen [rows] [folder]

#include "platform/docx/DocxMerge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace kest::docx;

namespace {

class CountingRows : public MergeRows
{
public:
    explicit CountingRows(int rows) : m_rows(rows) {}
    bool first() override { m_row = 0; return m_rows > 0; }
    bool next() override { return ++m_row < m_rows; }
    int row() const { return m_row; }

private:
    int m_rows;
    int m_row = 0;
};

QString field(const QString &name)
{
    return QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">"
                          " DOCVARIABLE champ %1 \\* MERGEFORMAT </w:instrText></w:r><w:r><w:fldChar "
                          "w:fldCharType=\"separate\"/></w:r><w:r><w:t>«%1»</w:t></w:r><w:r><w:fldChar "
                          "w:fldCharType=\"end\"/></w:r>")
        .arg(name);
}

DocxPackage makeTemplate()
{
    DocxPackage pkg = DocxPackage::blank();
    QString cells;
    for (const char *name : {"titre", "iswc", "duree", "part", "date"})
        cells += QStringLiteral("<w:tc><w:p>") + field(QString::fromLatin1(name)) + QStringLiteral("</w:p></w:tc>");
    pkg.setBytes(QStringLiteral("word/document.xml"),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
                                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                                "<w:tbl><w:tr>%1</w:tr></w:tbl><w:p/><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                                "</w:sectPr></w:body></w:document>")
                     .arg(cells)
                     .toUtf8());
    return pkg;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();

    const DocxPackage templ = makeTemplate();
    CountingRows source(rows);
    MergeOptions options;
    options.rows = &source;
    long fields = 0;
    const DocVariableHandler handler = [&](DocVariableEvent &e) {
        ++fields;
        const QString &name = e.arguments.value(0);
        if (name == QStringLiteral("titre"))
            e.value = FieldValue::of(QStringLiteral("Œuvre numéro %1").arg(source.row()));
        else if (name == QStringLiteral("iswc"))
            e.value = FieldValue::of(QStringLiteral("T-%1-0").arg(source.row(), 9, 10, QLatin1Char('0')));
        else if (name == QStringLiteral("part"))
            e.value = FieldValue::of(source.row() * 0.25);
        else if (name == QStringLiteral("date"))
            e.value = FieldValue::of(QDate(2024, 1, 1).addDays(source.row() % 365));
        else
            e.value = FieldValue::of(QStringLiteral("03:%1").arg(source.row() % 60, 2, 10, QLatin1Char('0')));
        e.handled = true;
    };

    QElapsedTimer timer;
    timer.start();
    DocxPackage out;
    mailMerge(templ, out, handler, options);
    const qint64 mergedMs = timer.elapsed();
    const QString path = folder + QStringLiteral("/bench-docgen.docx");
    out.save(path);
    const qint64 totalMs = timer.elapsed();
    std::printf("rows %d, fields %ld: merge %lld ms, with saving %lld ms (%lld bytes), %.0f fields/s\n", rows, fields,
                static_cast<long long>(mergedMs), static_cast<long long>(totalMs),
                static_cast<long long>(QFileInfo(path).size()), totalMs > 0 ? fields * 1000.0 / totalMs : 0.0);
    return 0;
}
