// Document generation, rows per second of a region of 2,000 rows (by default):
// the generator's Generate over a group of that many works (a region of five
// fields per work, read from the database through the shipped gendocs.xml and
// saved as DOCX), beside the anchor, the bare merge of the same template with
// the same number of rows whose values are made in memory. The two sides
// alternate, and the medians are printed with their ratio.
//
// Runs by hand against the server the PG* environment variables name:
//   pg_virtualenv -t build/bench/bench_docgen [rows] [runs]
// It creates (and at the end drops) the database kest_bench_docgen, built from the
// program's scripts in the build folder.

#include "BenchSchema.h"

#include "core/DataModule.h"
#include "documents/GenDocs.h"
#include "platform/db/PgConnection.h"
#include "platform/docx/DocxMerge.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kest::docx;

namespace {

// The name goes unquoted into the DROP DATABASE at the end of main, so it must stay a plain
// lower-case identifier.
const char *const kDatabase = "kest_bench_docgen";
// These names become both the cells of the row template and the arguments the anchor's callback
// receives. That callback treats "duree" and "idoeu" apart from the others, so renaming either one
// here means changing it there too.
const char *const kFields[] = {"titre", "iswc", "interprete", "duree", "idoeu"};

// Row source held in memory: the merge moves the cursor through first() and next(), while the
// anchor's callback reads the position through row() to make up its values.
class CountingRows : public MergeRows
{
public:
    explicit CountingRows(int rows) : m_rows(rows) {}
    bool first() override { m_row = 0; return m_rows > 0; }
    // With 3 rows, first() puts the cursor on 0, next() accepts 1 and 2, then returns false at 3.
    // After the end row() therefore equals the row count and is no valid row.
    bool next() override { return ++m_row < m_rows; }
    int row() const { return m_row; }

private:
    int m_rows;
    int m_row = 0;
};

// Builds a complex Word field as runs in the order the format requires: begin, instruction,
// separate, shown result, end. The code is inserted without XML escaping, so it must not contain
// characters such as & or <.
QString field(const QString &code)
{
    return QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">"
                          " DOCVARIABLE %1 \\* MERGEFORMAT </w:instrText></w:r><w:r><w:fldChar "
                          "w:fldCharType=\"separate\"/></w:r><w:r><w:t>«x»</w:t></w:r><w:r><w:fldChar "
                          "w:fldCharType=\"end\"/></w:r>")
        .arg(code);
}

// Replaces only the main part of a blank package. The body is pasted in as raw XML, so it must be
// well formed and use the w: prefix declared here.
DocxPackage document(const QString &body)
{
    DocxPackage pkg = DocxPackage::blank();
    pkg.setBytes(QStringLiteral("word/document.xml"),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
                                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                                "%1<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>")
                     .arg(body)
                     .toUtf8());
    return pkg;
}

// One table row of five fields: the region's document.
DocxPackage rowTemplate()
{
    QString cells;
    for (const char *name : kFields)
        cells += QStringLiteral("<w:tc><w:p>") + field(QStringLiteral("champ ") + QLatin1String(name))
                 + QStringLiteral("</w:p></w:tc>");
    return document(QStringLiteral("<w:tbl><w:tr>%1</w:tr></w:tbl><w:p/>").arg(cells));
}

// Takes a copy, so the caller's order is kept. An even number of values gives the upper middle one
// (the third smallest of 4), not a mean. The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads the first column of the first row. No row gives -1, which can't equal a row count of at
// least 1.
int count(kest::db::PgConnection &c, const QString &sql)
{
    const kest::db::PgResultPtr r = c.exec(sql);
    return PQntuples(r.get()) > 0 ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)).toInt() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed. A value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and becomes 1 row, not the default 2000.
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    kest::core::ProgramFolder = kest::bench::scriptFolder();
    QTemporaryDir folder;

    // A session can't drop the database it is connected to, so this separate connection stays open
    // for the final drop.
    kest::db::PgConnection server;
    server.connect();
    int status = 0;
    {
        kest::db::PgConnection db;
        kest::bench::createScratchDatabase(server, db, kDatabase);
        // The last argument, false, makes the setting last for the session; the inserts below are
        // separate statements and would not see a transaction-local one.
        db.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"));
        db.exec(QStringLiteral("INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Bench')"));
        // Work 7 gets the title "Œuvre 7", the iswc "T-000000007-0" and the performer "Interprète
        // 7"; performers repeat every 50 works. No duration is filled in.
        db.exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong, iswc, interprete) SELECT g, 'Œuvre ' || g, "
                               "'T-' || lpad(g::text, 9, '0') || '-0', 'Interprète ' || (g % 50) "
                               "FROM generate_series(1, %1) g")
                    .arg(rows));
        db.exec(QStringLiteral("INSERT INTO oegroupes (idoeu, idgroupe) SELECT idoeu, 1 FROM oeu"));
        // A failure only sets status: the timing loop is then skipped, but the database is still
        // dropped.
        if (count(db, QStringLiteral("SELECT COUNT(*) FROM oegroupes WHERE idgroupe = 1")) != rows) {
            std::fprintf(stderr, "seeding failed: the group does not hold %d works\n", rows);
            status = 1;
        }

        // Saved to disk for the generator and passed from memory to the anchor, so both merge the
        // same row.
        const DocxPackage row = rowTemplate();
        const QString region = folder.filePath(QStringLiteral("ligne.docx"));
        row.save(region);
        const QString modele = folder.filePath(QStringLiteral("modele.docx"));
        // "ligne" in the second field is the base name of the file saved above in the same folder;
        // rename them together.
        document(QStringLiteral("<w:p>") + field(QStringLiteral("champ nom"))
                 + QStringLiteral("</w:p><w:p>") + field(QStringLiteral("doc ligne groupe/oeuvres 1"))
                 + QStringLiteral("</w:p>"))
            .save(modele);

        // The clock covers Generate alone: the object is built before it starts, and the checks
        // run after the time is taken.
        const auto generate = [&] {
            kest::documents::TFGenDocs w(nullptr, &db);
            QElapsedTimer t;
            t.start();
            w.Generate(modele, folder.filePath(QStringLiteral("generated.docx")), QStringLiteral("groupe"),
                       QStringLiteral("DOCX"), 1, true);
            const double s = t.nsecsElapsed() / 1e9;
            // Counts rows by the start of their tag. The template has no other tag beginning with
            // "<w:tr"; adding row properties (w:trPr) would count each row twice.
            const int merged = int(w.document().bytes(QStringLiteral("word/document.xml")).count("<w:tr"));
            if (w.nbErrors() > 0 || merged != rows) {
                std::fprintf(stderr, "the generation logged %d errors and merged %d rows of %d\n", w.nbErrors(),
                             merged, rows);
                status = 1;
            }
            return s;
        };
        const auto anchor = [&] {
            CountingRows source(rows);
            QElapsedTimer t;
            t.start();
            DocxPackage out;
            // The values mirror the seeded works: an empty duration and ids starting at 1. Row 0
            // gives "titre 0", "iswc 0", "interprete 0", a null and 1.
            mailMerge(row, out,
                      [&](DocVariableEvent &e) {
                          const QString &name = e.arguments.value(0);
                          if (name == u"duree")
                              e.value = FieldValue::of(QVariant());
                          else if (name == u"idoeu")
                              e.value = FieldValue::of(source.row() + 1);
                          else
                              e.value = FieldValue::of(QStringLiteral("%1 %2").arg(name).arg(source.row()));
                          e.handled = true;
                      },
                      kest::documents::DocVariableMergeOptions(&source));
            // Saving is inside the timed span, since Generate writes its file too.
            out.save(folder.filePath(QStringLiteral("anchor.docx")));
            return t.nsecsElapsed() / 1e9;
        };
        std::vector<double> generated, anchored;
        // A failed generation stops the loop before the next round, so when status is still 0 both
        // vectors hold one time per run and the medians have values.
        for (int r = 0; r < runs && status == 0; ++r) {
            // Three runs go generate, anchor; anchor, generate; generate, anchor, so neither side
            // always profits from what the other has just warmed up.
            if (r % 2 == 0) {
                generated.push_back(generate());
                anchored.push_back(anchor());
            } else {
                anchored.push_back(anchor());
                generated.push_back(generate());
            }
        }
        if (status == 0) {
            const double g = median(generated), a = median(anchored);
            std::printf("Generate, region of %d rows          %8.3f s median  %10.0f rows/s\n", rows, g, rows / g);
            std::printf("anchor: bare merge of as many rows    %8.3f s median  %10.0f rows/s\n", a, rows / a);
            // Time over time: 0.6 s against 0.2 s prints 3.0, so a higher figure means a slower
            // generator.
            std::printf("ratio %.1f\n", g / a);
        }
    }
    // Runs after the block has destroyed db; FORCE ends any session still connected, which would
    // otherwise make the drop fail.
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    return status;
}
