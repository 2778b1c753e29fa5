// The merge of document templates: field codes, DOCVARIABLE fields wherever
// they stand (split over runs, nested, in table cells, headers and footers),
// the fragments that replace them, the body repeated per row, the removal of
// marker texts, and the way to PDF through LibreOffice and qpdf.

#include "DocxTestSupport.h"

#include "platform/docx/DocxMerge.h"
#include "platform/docx/FieldCode.h"
#include "platform/docx/PdfOutput.h"

#include "../../core/QtTestPrinters.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

#include <cstring>

using namespace kest::docx;
using namespace kest::docx::test;

namespace {

// Encodes a plain picture to PNG in memory, so the tests need no image file. The merge test later
// compares these bytes with the media part of the merged package, which shows that the picture is
// stored unchanged.
QByteArray pngPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Two paragraphs, the first one bold: the paragraph count shows how a fragment is joined to the
// text around its field, and the bold shows whether the fragment's own formatting was kept. The
// raw string spares doubling the RTF backslashes.
const char *const Rtf = R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 {\b Premier paragraphe RTF}\par Second paragraphe RTF})";

// Values and fragments of the test's variables; every call is recorded.
struct TestHandler {
    // One entry per evaluated field, in order of evaluation, written as name(arguments), such as
    // "champ(iswc)". The order is what proves that nested fields come first.
    QStringList calls;
    // What "champ" answers, keyed by its first argument. A key that is absent gives "?" and the
    // key, so that a wrongly parsed argument shows up in the merged text.
    QHash<QString, QString> values{{"titre", "Chanson d'été"}, {"compositeur", "Vorel"},
                                   {"iswc", "T-123.456.789-0"}, {"entete", "ENTETE-KEST"},
                                   {"pied", "PIED-KEST"}, {"span", "VALEUR-SPAN"}};
    QByteArray picture = pngPicture(40, 20);
    // In EMU, of which 914400 make an inch. It is read when the field is evaluated, so a test may
    // change it up to the merge.
    qint64 pictureWidth = 914400;

    // The returned function holds a pointer to this object and reads its members at each call, so
    // the TestHandler must outlive the merge.
    DocVariableHandler handler()
    {
        return [this](DocVariableEvent &e) {
            // Recorded before the name is looked at, so variables that are not handled appear in
            // the list too.
            calls << e.variableName + u'(' + e.arguments.join(u',') + u')';
            const QString &n = e.variableName;
            if (n == "champ")
                e.value = FieldValue::of(values.value(e.arguments.value(0), "?" + e.arguments.value(0)));
            else if (n == "nom")
                e.value = FieldValue::of(QStringLiteral("compositeur"));
            else if (n == "frag")
                e.value = rtfFragment(Rtf, false);
            else if (n == "pb")
                e.value = pageBreakFragment();
            else if (n == "img")
                e.value = pictureFragment(picture, pictureWidth);
            else if (n == "bool")
                e.value = FieldValue::of(true);
            else
                return; // not handled
            // Reached only for the names above. An unknown name has returned with handled unset,
            // and the merge then puts empty text in the field's place.
            e.handled = true;
        };
    }
};

// The main template of these tests.
DocxPackage mainTemplate()
{
    // The order of the paragraphs matters: a test reads the merged body by line number, so a
    // paragraph added or moved here shifts what it expects. The page break near the end is what
    // puts the last paragraph on page 2 of the PDF.
    const QString body =
        // A field whose code is split over three runs.
        paragraph(run("Titre : ") + complexField({" DOCVARIABLE  cha", "mp \"ti", "tre\" \\* MERGEFORMAT "}) + run(" fin."))
        // Nested: the inner field gives the name the outer one reads.
        + paragraph(run("Auteur : ") + complexField({" DOCVARIABLE champ "}).replace(
                                                QStringLiteral("<w:r><w:fldChar w:fldCharType=\"separate\"/>"),
                                                complexField({" DOCVARIABLE nom "})
                                                    + QStringLiteral("<w:r><w:fldChar w:fldCharType=\"separate\"/>")))
        // A simple field in a table cell.
        + "<w:tbl><w:tr><w:tc><w:p>" + run("ISWC ")
        + "<w:fldSimple w:instr=\" DOCVARIABLE champ iswc \">" + run("old") + "</w:fldSimple></w:p></w:tc></w:tr></w:tbl>"
        // A fragment on its own line, then text after it on the next line.
        + paragraph(complexField({" DOCVARIABLE frag "})) + paragraph(run("Après le fragment"))
        // A field whose old result spans two paragraphs.
        + "<w:p>" + run("Span : ") + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
        + "<w:r><w:instrText> DOCVARIABLE champ span </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
        + run("ancien 1") + "</w:p><w:p>" + run("ancien 2") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
        + run(" suite") + "</w:p>"
        // An unknown variable becomes empty; a Boolean; a marker split over runs.
        + paragraph(run("Vide[") + complexField({" DOCVARIABLE inconnu x "}) + run("] ") + complexField({" DOCVARIABLE bool "}))
        + paragraph(run("Ligne marquée&&Remove") + run("Me&&")) + paragraph(run("jointe à la suivante"))
        + paragraph(complexField({" DOCVARIABLE img "})) + paragraph(complexField({" DOCVARIABLE pb "}))
        + paragraph(run("Deuxième page"));
    const QString header = paragraph(run("En-tête ") + complexField({" DOCVARIABLE champ entete "}));
    // PAGE is no DOCVARIABLE and must come through the merge as a live field. The PDF test later
    // finds its value as "page 1".
    const QString footer = paragraph(complexField({" DOCVARIABLE champ pied "}) + run(" page ")
                                     + complexField({" PAGE "}, "1"));
    return makeDocument(body, header, footer);
}

// The raw XML of a part, for checks on markup that the plain text of the body does not show.
QString partText(const DocxPackage &pkg, const QString &part)
{
    return QString::fromUtf8(pkg.bytes(part));
}

// Runs an external program and tells whether it ended well. It shares its name with the function
// that builds a text run for a document; the argument list tells the two apart.
bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr, int timeoutMs = 60000)
{
    QProcess p;
    p.start(program, args);
    // False on a timeout and also when the program could not be started, so a missing tool fails
    // the test that needs it. On a timeout the QProcess destructor kills the program.
    if (!p.waitForFinished(timeoutMs))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    // Both are checked because the exit code means nothing after a crash.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Text of one page, counted from 1, or of the whole file when page is 0. A failure of pdftotext is
// reported, but the caller goes on with what was read.
QString pdfText(const QString &pdf, int page = 0)
{
    QStringList args;
    if (page > 0)
        args << "-f" << QString::number(page) << "-l" << QString::number(page);
    // The dash makes pdftotext write to standard output, from where run() collects it.
    args << pdf << "-";
    QByteArray out;
    EXPECT_TRUE(run("pdftotext", args, &out)) << pdf.toStdString();
    return QString::fromUtf8(out);
}

} // namespace

TEST(FieldCode, GrammarOfTheCode)
{
    const struct {
        const char *name;
        QString code;
        QString variable;
        QStringList arguments;
    } cases[] = {
        {"words", " DOCVARIABLE doc sub.docx copyright/auteurs 12 ", "doc", {"sub.docx", "copyright/auteurs", "12"}},
        {"quoted texts", R"(DOCVARIABLE "champ" "a b" "")", "champ", {"a b", ""}},
        {"escapes in quotes", R"(DOCVARIABLE set x "dit \"oui\"" "c:\\dir")", "set", {"x", "dit \"oui\"", "c:\\dir"}},
        {"switches are no arguments", R"(DOCVARIABLE champ titre \* MERGEFORMAT \# "0,00" \@ "dd/MM" \h)", "champ", {"titre"}},
        {"keyword in any case, blanks around", "\t docvariable   eval 1,5 *2  ", "eval", {"1,5", "*2"}},
        {"unclosed quote ends the code", R"(DOCVARIABLE champ "ouvert)", "champ", {"ouvert"}},
        {"filter with quotes", R"x(DOCVARIABLE doc s w 1 "FILTER=(titre='L''été')")x", "doc", {"s", "w", "1", "FILTER=(titre='L''été')"}},
        {"no name", "DOCVARIABLE", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString name;
        QStringList arguments;
        // The results are only worth comparing when the code was taken for a DOCVARIABLE, so a
        // refusal ends the test here.
        ASSERT_TRUE(parseDocVariable(c.code, &name, &arguments));
        EXPECT_EQ(name, c.variable);
        EXPECT_EQ(arguments, c.arguments);
    }
    // A field with another keyword is refused, and null is passed for both results since there is
    // nothing to fill.
    EXPECT_FALSE(parseDocVariable(" PAGE \\* Arabic", nullptr, nullptr));
    // Every prefix of a code with quotes, escapes and switches reads without fault.
    const QString code = R"( DOCVARIABLE set "a \"b\" c" \* MERGEFORMAT "d\\" \@ "dd/MM" e)";
    // Starts with the empty code and ends with the whole one, so cuts fall inside quotes, after a
    // lone backslash and between a switch and its argument.
    for (qsizetype i = 0; i <= code.size(); ++i)
        parseFieldCode(code.left(i));
    const FieldCode whole = parseFieldCode(code);
    // The items leave out the keyword but include the variable's name. The switches lie between
    // the arguments, and taking them out must not disturb the order of the rest.
    EXPECT_EQ(whole.items, QStringList({"set", "a \"b\" c", "d\\", "e"}));
    // A switch is kept with its argument as one text, and the argument has lost its quotes.
    EXPECT_EQ(whole.switches, QStringList({"\\* MERGEFORMAT", "\\@ dd/MM"}));
    EXPECT_FALSE(parseDocVariable("DOCPROPERTY Title", nullptr, nullptr));
}

TEST(DocxMerge, EveryDocVariableFieldIsReplacedWhereItStood)
{
    TestHandler h;
    DocxPackage out;
    mailMerge(mainTemplate(), out, h.handler());

    // Each paragraph of the body is one line. value() gives an empty text past the end, so a body
    // that is too short fails the comparisons instead of stopping the program.
    const QStringList lines = bodyText(out).split(u'\n');
    EXPECT_EQ(lines.value(0), "Titre : Chanson d'été fin.");
    // The inner field gave "compositeur", the outer code then read "champ compositeur", and that
    // key gives "Vorel".
    EXPECT_EQ(lines.value(1), "Auteur : Vorel");
    EXPECT_EQ(lines.value(2), "ISWC T-123.456.789-0");
    // The fragment's first paragraph took the field's line, its last kept its own end
    // only because the field was alone on it.
    EXPECT_EQ(lines.value(3), "Premier paragraphe RTF");
    EXPECT_EQ(lines.value(4), "Second paragraphe RTF");
    EXPECT_EQ(lines.value(5), "Après le fragment");
    // The old result ran into a second paragraph. Replacing it removes the paragraph end as well,
    // so "Span : " and " suite" come to stand on one line.
    EXPECT_EQ(lines.value(6), "Span : VALEUR-SPAN suite");
    // The variable that was not handled leaves nothing between the brackets, and the Boolean is
    // written as "True".
    EXPECT_EQ(lines.value(7), "Vide[] True");
    EXPECT_TRUE(h.calls.contains("nom()"));
    EXPECT_TRUE(h.calls.contains("champ(compositeur)"));
    EXPECT_TRUE(h.calls.contains("inconnu(x)"));
    // Nested fields are evaluated first.
    EXPECT_LT(h.calls.indexOf("nom()"), h.calls.indexOf("champ(compositeur)"));

    const QString document = partText(out, "word/document.xml");
    EXPECT_FALSE(document.contains("DOCVARIABLE"));
    // The result that complexField() gives a field when the caller passes none; it must go along
    // with the field it belonged to.
    EXPECT_FALSE(document.contains("«old»"));
    EXPECT_TRUE(document.contains("<w:b/>")); // the RTF kept its bold
    EXPECT_TRUE(document.contains("w:type=\"page\""));
    EXPECT_FALSE(document.contains("kest:"));
    const QString header = partText(out, "word/header1.xml");
    const QString footer = partText(out, "word/footer1.xml");
    EXPECT_TRUE(header.contains("ENTETE-KEST"));
    EXPECT_FALSE(header.contains("DOCVARIABLE"));
    EXPECT_TRUE(footer.contains("PIED-KEST"));
    EXPECT_TRUE(footer.contains(" PAGE ")); // other fields stay fields

    // The picture came with its part and relationship.
    const QStringList media = out.partNames().filter("word/media/");
    // An assertion, because media[0] is read below. The template holds one picture field, hence
    // one part.
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(out.bytes(media[0]), h.picture);
    // A stored part is not enough: the drawing must name the id of a relationship of the main
    // document that leads to this part, or the picture would not be shown.
    bool linked = false;
    for (const Relationship &r : out.relationships("word/document.xml"))
        if (out.relationshipPart("word/document.xml", r.id) == media[0])
            linked = document.contains("r:embed=\"" + r.id + "\"");
    EXPECT_TRUE(linked);
    // The package must also declare the type of png files; the template had no picture and so no
    // need for it.
    EXPECT_TRUE(partText(out, "[Content_Types].xml").contains("Extension=\"png\""));
}

TEST(DocxMerge, FragmentTextContinuesAroundTheField)
{
    TestHandler h;
    // Text stands before and after both fields, so neither fragment has a line to itself, unlike
    // the one in the main template.
    const QString body = paragraph(run("Avant ") + complexField({" DOCVARIABLE frag "}) + run(" après"))
                         + paragraph(run("x ") + complexField({" DOCVARIABLE frag2 "}) + run(" y"));
    DocxPackage out;
    mailMerge(makeDocument(body), out, [&](DocVariableEvent &e) {
        // The second argument is true here and false in TestHandler. With true the fragment takes
        // the formatting of its destination, which the check for bold below relies on.
        if (e.variableName == "frag")
            e.value = rtfFragment(Rtf, true);
        else
            e.value = pictureFragment(h.picture, 5000);
        e.handled = true;
    });
    // The first paragraph continues the text before the field, the last is continued
    // by the text after it; a picture that keeps its last paragraph ends its line.
    EXPECT_EQ(bodyText(out), "Avant Premier paragraphe RTF\nSecond paragraphe RTF après\nx \n y");
    // Matching the destination formatting: no bold.
    EXPECT_FALSE(partText(out, "word/document.xml").contains("<w:b/>"));
}

TEST(DocxMerge, FragmentsBringTheirStylesAndNumbering)
{
    // The paragraph refers to a style and to list 1, both defined in other parts of the fragment.
    // Inserting the paragraph alone would leave these references pointing at nothing in the
    // template.
    DocxPackage fragment = makeDocument(
        "<w:p><w:pPr><w:pStyle w:val=\"KestListe\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"
        "</w:pPr>" + run("élément") + "</w:p>");
    // KestListe is based on KestBase, which no paragraph uses directly. The merge has to follow
    // basedOn to bring both, and the base stands after the style that needs it.
    fragment.setBytes("word/styles.xml",
                      QByteArray("<w:styles ") + Namespaces + "><w:style w:type=\"paragraph\" w:styleId=\"KestListe\">"
                      "<w:name w:val=\"Kest liste\"/><w:basedOn w:val=\"KestBase\"/></w:style><w:style "
                      "w:type=\"paragraph\" w:styleId=\"KestBase\"><w:name w:val=\"Kest base\"/></w:style></w:styles>");
    // A part is found through its relationship, so writing the bytes alone would not give the
    // document any styles.
    fragment.addRelationship("word/document.xml", RelStyles, "styles.xml");
    // The list is defined in two steps: num 1 points to abstractNum 0, which holds the bullet.
    // Both must be copied for the list to keep its look.
    fragment.setBytes("word/numbering.xml",
                      QByteArray("<w:numbering ") + Namespaces + "><w:abstractNum w:abstractNumId=\"0\"><w:lvl "
                      "w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"-\"/></w:lvl></w:abstractNum>"
                      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>");
    fragment.addRelationship("word/document.xml", RelNumbering, "numbering.xml");
    // The package is const and shared, so the two fields below insert the very same fragment. The
    // local variable has been moved from and must not be used after this.
    const auto shared = std::make_shared<const DocxPackage>(std::move(fragment));

    // Two insertions of one fragment tell apart what is copied once from what is copied each time.
    // The template has its own styles part, to be added to, but no numbering part, which has to be
    // created.
    DocxPackage templ = makeDocument(paragraph(complexField({" DOCVARIABLE f "})) + paragraph(complexField({" DOCVARIABLE f "})));
    templ.setBytes("word/styles.xml", QByteArray("<w:styles ") + Namespaces
                                          + "><w:style w:type=\"paragraph\" w:styleId=\"Normal\"/></w:styles>");
    templ.addRelationship("word/document.xml", RelStyles, "styles.xml");
    DocxPackage out;
    mailMerge(templ, out, [&](DocVariableEvent &e) {
        e.value.fragment = shared;
        e.handled = true;
    });
    const QString styles = partText(out, "word/styles.xml");
    EXPECT_TRUE(styles.contains("w:styleId=\"Normal\""));
    // Styles are known by their id, so the second insertion finds them there and adds none.
    EXPECT_EQ(styles.count("w:styleId=\"KestListe\""), 1);
    EXPECT_EQ(styles.count("w:styleId=\"KestBase\""), 1);
    const QString numbering = partText(out, "word/numbering.xml");
    ASSERT_FALSE(numbering.isEmpty());
    // Each insertion gets its own list, each pointing at a copied definition.
    EXPECT_EQ(numbering.count("<w:num "), 2);
    EXPECT_EQ(numbering.count("<w:abstractNum "), 2);
    // WordprocessingML wants all abstractNum elements before the first num. Adding each copied
    // pair at the end of the part would break that order with the second insertion.
    EXPECT_LT(numbering.lastIndexOf("<w:abstractNum "), numbering.indexOf("<w:num "));
    const QString document = partText(out, "word/document.xml");
    // Both copies of the paragraph held numId 1. The second now has 2, so the lists count
    // independently.
    EXPECT_TRUE(document.contains("<w:numId w:val=\"1\"/>"));
    EXPECT_TRUE(document.contains("<w:numId w:val=\"2\"/>"));
    EXPECT_TRUE(out.relatedPart("word/document.xml", RelNumbering) == "word/numbering.xml");
}

namespace {

// A row source that only counts. The merge moves it and the handler reads m_row to know which row
// is being merged, so the two share this object. With three rows, first() gives row 0, next()
// gives 1 and 2, and the following next() sets 3 and returns false.
class Rows : public MergeRows
{
public:
    explicit Rows(int count) : m_count(count) {}
    bool first() override { m_row = 0; return m_count > 0; }
    bool next() override { return ++m_row < m_count; }
    // -1 until first() has been called; from then on it counts from 0.
    int m_row = -1;
    int m_count;
};

} // namespace

TEST(DocxMerge, BodyOncePerRowAndAHandlerErrorKeepsWhatWasMerged)
{
    const DocxPackage templ = makeDocument(paragraph(run("Ligne ") + complexField({" DOCVARIABLE n "})),
                                           paragraph(complexField({" DOCVARIABLE n "})));
    Rows rows(3);
    // The handler reads its row through this pointer, so that a later part of the test can give it
    // another row source.
    Rows *current = &rows;
    MergeOptions options;
    options.rows = &rows;
    const auto numbered = [&](DocVariableEvent &e) {
        // Rows count from 0 and the expected lines from 1.
        e.value = FieldValue::of(current->m_row + 1);
        e.handled = true;
    };
    DocxPackage out;
    mailMerge(templ, out, numbered, options);
    EXPECT_EQ(bodyText(out), "Ligne 1\nLigne 2\nLigne 3");
    EXPECT_TRUE(partText(out, "word/header1.xml").contains(">1<")); // headers on the first row

    Rows none(0);
    // Without rows the merge leaves an empty body rather than one with unmerged fields. The
    // package already held a result, which is replaced and not added to.
    options.rows = &none;
    mailMerge(templ, out, numbered, options);
    EXPECT_EQ(bodyText(out), "");

    Rows failing(3);
    // Both must change together: the merge moves options.rows, while the handler numbers by
    // current.
    options.rows = current = &failing;
    const auto failOnSecond = [&](DocVariableEvent &e) {
        // The first row merges normally and the second fails at its only field.
        if (failing.m_row == 1)
            throw std::runtime_error("boom");
        numbered(e);
    };
    // The handler's exception reaches the caller with its own type; it is not turned into a
    // DocxError.
    EXPECT_THROW(mailMerge(templ, out, failOnSecond, options), std::runtime_error);
    // Row 1 is complete. The body of row 2 had already been added, so its field is still there
    // with its old result. Row 3 was never begun.
    EXPECT_EQ(bodyText(out), "Ligne 1\nLigne «old»");
    EXPECT_TRUE(partText(out, "word/document.xml").contains("DOCVARIABLE n"));
}

TEST(DocxMerge, RemoveTextDeletesTheCharacterAfterIt)
{
    // The character after a marker may be a letter, a blank or the end of a paragraph, and each
    // case stands here: before another paragraph, on a line of its own, inside a line, within a
    // table cell, and at the very end, where no paragraph follows. The first marker is split over
    // two runs, so the search has to work on the joined text of the paragraph.
    DocxPackage doc = makeDocument(
        paragraph(run("Ligne A&&Rem") + run("oveMe&&")) + paragraph(run("suite A"))
            + paragraph(run("&&RemoveMe&&")) + paragraph(run("après la ligne vide"))
            + paragraph(run("milieu&&RemoveMe&&X reste")) + "<w:tbl><w:tr><w:tc>"
            + paragraph(run("cellule&&RemoveMe&&")) + paragraph(run("fin de cellule")) + "</w:tc></w:tr></w:tbl>"
            + paragraph(run("dernier&&RemoveMe&&")),
        paragraph(run("Haut&&RemoveMe&&")) + paragraph(run("bas")), paragraph(run("Pied&&RemoveMe&& ici")));
    // Five markers in the body, one in the header and one in the footer.
    EXPECT_EQ(removeText(doc, "&&RemoveMe&&"), 7);
    // Removing a paragraph end joins the next paragraph on, as in "Ligne Asuite A"; a line that
    // held only the marker vanishes. After "milieu" the X goes. The last paragraph of the body has
    // nothing to be joined with and stays.
    EXPECT_EQ(bodyText(doc), "Ligne Asuite A\naprès la ligne vide\nmilieu reste\ncellulefin de cellule\ndernier");
    EXPECT_TRUE(partText(doc, "word/header1.xml").contains("Haut</w:t>"));
    EXPECT_TRUE(partText(doc, "word/header1.xml").contains(">bas<"));
    // The two header paragraphs have become one, while "Haut" and "bas" keep their own text
    // elements.
    EXPECT_EQ(partText(doc, "word/header1.xml").count("<w:p>"), 1);
    // The deleted character was the blank before "ici".
    EXPECT_TRUE(partText(doc, "word/footer1.xml").contains("Piedici"));
    // A second pass finds nothing, so joining the texts has not formed a new marker.
    EXPECT_EQ(removeText(doc, "&&RemoveMe&&"), 0);
}

TEST(DocxPackage, ErrorsNameTheFile)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.docx");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a zip");
    // Closed before loading, so that the text is on disk and not still in the buffer of f.
    f.close();
    try {
        DocxPackage::load(bad);
        FAIL() << "no error";
    } catch (const DocxError &e) {
        EXPECT_TRUE(e.message().startsWith(bad)) << e.message().toStdString();
    }
    // Saving does not create missing folders.
    EXPECT_THROW(DocxPackage::blank().save(dir.filePath("missing/folder/x.docx")), DocxError);
    // Data that begins like a GIF is refused as a picture, whatever width is asked for.
    EXPECT_THROW(pictureFragment("GIF89a", 100), DocxError);
    // Page width less both side margins in twentieths of a point, at 635 EMU each: 11906 - 2834 =
    // 9072, which makes 5760720 EMU.
    EXPECT_EQ(usableWidthEmu(DocxPackage::blank()), (11906 - 2 * 1417) * 635);
}

namespace {

// A part of any size made on the fly, so that a bomb needs no memory to build.
struct Blanks {
    zip_uint64_t size;
    // How much has been handed out since the source was last opened.
    zip_uint64_t offset = 0;
};

// The callback through which libzip reads a part. It keeps its place in the Blanks given as user,
// which the caller owns and must keep alive until the archive is closed.
zip_int64_t blanksSource(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *b = static_cast<Blanks *>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Opening starts from the beginning again, so the source can be read more than once.
        b->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // At most what is left. Once offset has reached size this is 0, which libzip takes as the
        // end of the data.
        const zip_uint64_t n = std::min(len, b->size - b->offset);
        std::memset(data, ' ', n);
        b->offset += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = b->size;
        // Only the fields marked valid are read, so the size has to be announced along with its
        // value.
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SUPPORTS:
        // libzip asks which commands it may send. The list has no length of its own and must end
        // with -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        // Closing and freeing need no work, since the state belongs to the test.
        return 0;
    }
}

// A blank document saved to path, with a hook that adds parts before it is closed.
void writePackage(const QString &path, const std::function<void(zip_t *)> &addParts)
{
    // Starting from a real document keeps everything else in the package in order, so a refusal
    // can only be due to the parts that are added.
    DocxPackage::blank().save(path);
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), 0, &error);
    // In a helper an assertion leaves only the helper; the failure is recorded and the calling
    // test goes on.
    ASSERT_NE(z, nullptr);
    addParts(z);
    // The sources are read and compressed here, not when they are added. Whatever they point to
    // must live until this call has returned.
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

} // namespace

TEST(DocxPackage, ATemplateInflatingBeyondTheLimitsIsRefusedWithAMessage)
{
    QTemporaryDir dir;
    // A body of blanks a little beyond what a package may inflate to: a small file.
    const QString bomb = dir.filePath("bomb.docx");
    // Declared outside the hook, since blanksSource() still reads it when the archive is closed,
    // after the hook has returned. One byte over the limit is enough.
    Blanks blanks{zip_uint64_t(DocxPackage::MaxInflatedBytes) + 1};
    writePackage(bomb, [&](zip_t *z) {
        zip_source_t *src = zip_source_function(z, blanksSource, &blanks);
        // The blank document already has this part, so adding it without the overwrite flag would
        // fail.
        ASSERT_GE(zip_file_add(z, "word/document.xml", src, ZIP_FL_OVERWRITE), 0);
    });
    // Blanks compress to almost nothing. The small file shows that the refusal comes from the
    // inflated size and not from the size on disk.
    EXPECT_LT(QFileInfo(bomb).size(), 4 * 1024 * 1024);
    // Too many parts, each of them tiny.
    const QString many = dir.filePath("many.docx");
    writePackage(many, [&](zip_t *z) {
        // As many parts as are allowed, on top of those the blank document already has, so the
        // total is over the limit.
        for (qint64 i = 0; i < DocxPackage::MaxParts; ++i) {
            // The last argument tells libzip not to free the buffer, which is a string literal.
            zip_source_t *src = zip_source_buffer(z, "x", 1, 0);
            ASSERT_GE(zip_file_add(z, QStringLiteral("customXml/item%1.xml").arg(i).toUtf8().constData(), src, 0), 0);
        }
    });
    // The messages are written out with their numbers, so changing MaxInflatedBytes or MaxParts
    // means changing these texts as well.
    for (const auto &[path, expected] : {std::pair{bomb, QStringLiteral("inflates to more than 256 MiB (at the part "
                                                                         "word/document.xml): it is refused")},
                                          std::pair{many, QStringLiteral("more than the 10000 a document may have")}}) {
        SCOPED_TRACE(path.toStdString());
        try {
            DocxPackage::load(path);
            // Records the failure without leaving the test, so that the second package is tried
            // too.
            ADD_FAILURE() << "the package was read";
        } catch (const DocxError &e) {
            EXPECT_TRUE(e.message().startsWith(path)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(expected)) << e.message().toStdString();
        }
    }
    // Just within the limits, a package is read.
    const QString fits = dir.filePath("fits.docx");
    // The counterpart of the two refusals: a package with an extra part added by the same route is
    // read, so the route itself is not what is refused.
    writePackage(fits, [&](zip_t *z) {
        zip_source_t *src = zip_source_buffer(z, "x", 1, 0);
        ASSERT_GE(zip_file_add(z, "customXml/item.xml", src, 0), 0);
    });
    EXPECT_NO_THROW(DocxPackage::load(fits));
}

TEST(DocxMerge, AMalformedFieldIsAnErrorNamingItAndTheTemplateIsLeftWhole)
{
    const QString begin = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
    const QString end = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    // One run holding a piece of field code. xml:space keeps the blanks at its ends, which
    // separate the words once the pieces are joined.
    const auto code = [](const char *text) {
        return QStringLiteral("<w:r><w:instrText xml:space=\"preserve\">%1</w:instrText></w:r>").arg(text);
    };
    // named is the code the message must quote, trimmed and with a nested field in braces, as in
    // "DOCVARIABLE {DOCVARIABLE x}nom". why is the part of the message that gives the reason.
    const struct {
        const char *name;
        QString body;
        const char *named;
        const char *why;
    } cases[] = {
        // Merging the inner field would delete everything after it, the outer field's end included.
        {"a begin nested in a text of its own end run",
         paragraph(begin + code(" DOCVARIABLE nom ")
                   + "<w:r><w:t><w:fldChar w:fldCharType=\"begin\"/></w:t><w:instrText> DOCVARIABLE x </w:instrText>"
                     "<w:fldChar w:fldCharType=\"end\"/></w:r>"
                   + end + run(" suite")),
         "DOCVARIABLE x", "not in a run of its own"},
        {"a field whose end run holds its begin",
         paragraph("<w:r><w:t><w:fldChar w:fldCharType=\"begin\"/></w:t><w:instrText> DOCVARIABLE nom </w:instrText>"
                   "<w:fldChar w:fldCharType=\"end\"/></w:r>" + run(" suite")),
         "DOCVARIABLE nom", "not in a run of its own"},
        // The inner field's run is the outer field's begin run.
        {"two fields in one run",
         paragraph("<w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText> DOCVARIABLE nom </w:instrText>"
                   "<w:fldChar w:fldCharType=\"begin\"/><w:instrText> DOCVARIABLE x </w:instrText>"
                   "<w:fldChar w:fldCharType=\"end\"/></w:r>" + end),
         "DOCVARIABLE x", "shares a run with another field"},
        // The rest of the outer code sits in the inner field's end run.
        {"code of the outer field in the inner field's end run",
         paragraph(begin + code(" DOCVARIABLE ") + begin + code(" DOCVARIABLE x ")
                   + "<w:r><w:fldChar w:fldCharType=\"end\"/><w:instrText>nom</w:instrText></w:r>" + end),
         "DOCVARIABLE {DOCVARIABLE x}nom", "shares a run with another field"},
        {"a field character in a run holding a paragraph",
         paragraph(begin + code(" DOCVARIABLE nom ")
                   + "<w:r><w:fldChar w:fldCharType=\"end\"/><w:txbxContent><w:p/></w:txbxContent></w:r>"),
         "DOCVARIABLE nom", "holds other runs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A sound paragraph stands before the malformed one, so the merge has something it could
        // have handled before finding the fault.
        const DocxPackage templ = makeDocument(paragraph(run("avant")) + c.body);
        const QString before = partText(templ, "word/document.xml");
        // Counts the handler's calls. The handler accepts whatever it is asked, so an error cannot
        // come from a missing value.
        int asked = 0;
        DocxPackage out;
        try {
            mailMerge(templ, out, [&](DocVariableEvent &e) {
                ++asked;
                e.value = FieldValue::of(QStringLiteral("V"));
                e.handled = true;
            });
            ADD_FAILURE() << "merged: " << bodyText(out).toStdString();
        } catch (const DocxError &e) {
            // The quotes belong to what is searched, so a longer code that merely contains this
            // one does not match.
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"%1\"").arg(QLatin1String(c.named))))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QLatin1String(c.why))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(u"word/document.xml")) << e.message().toStdString();
        }
        EXPECT_EQ(asked, 0); // refused before any field was evaluated
        EXPECT_EQ(partText(templ, "word/document.xml"), before);
    }
}

TEST(DocxPdf, MergedTemplateThroughLibreOfficeAndQpdf)
{
    QTemporaryDir dir;
    TestHandler h;
    DocxPackage out;
    const DocxPackage templ = mainTemplate();
    // Set before the merge, since the handler reads it when it meets the picture field. Half the
    // text width lets the picture fit on the page.
    h.pictureWidth = usableWidthEmu(templ) / 2;
    mailMerge(templ, out, h.handler());
    // Done on the merged package before it is saved. The template has one marker, split over two
    // runs, and its removal joins "Ligne marquée" to the paragraph after it.
    ASSERT_EQ(removeText(out, "&&RemoveMe&&"), 1);
    const QString docx = dir.filePath("merged.docx");
    out.save(docx);

    // No DOCVARIABLE field is left in any part, as an independent XML reader sees it.
    const char *check = R"(
import sys, zipfile, xml.dom.minidom
z = zipfile.ZipFile(sys.argv[1])
left = []
for name in z.namelist():
    if not name.endswith('.xml'):
        continue
    dom = xml.dom.minidom.parseString(z.read(name))
    for n in dom.getElementsByTagName('w:instrText'):
        if 'DOCVARIABLE' in ''.join(c.data for c in n.childNodes if c.nodeType == c.TEXT_NODE):
            left.append(name)
    for n in dom.getElementsByTagName('w:fldSimple'):
        if 'DOCVARIABLE' in n.getAttribute('w:instr'):
            left.append(name)
print(' '.join(left))
sys.exit(1 if left else 0)
)";
    QByteArray left;
    EXPECT_TRUE(run("python3", {"-c", check, docx}, &left)) << left.toStdString();

    const QString pdf = dir.filePath("merged.pdf");
    convertToPdf(docx, pdf);
    // Header, body and footer of the first page come out together, so one search covers the fields
    // of all three parts.
    const QString first = pdfText(pdf, 1);
    for (const char *expected : {"Titre : Chanson d'été fin.", "Auteur : Vorel", "ISWC T-123.456.789-0",
                                 "Premier paragraphe RTF", "Second paragraphe RTF", "Span : VALEUR-SPAN suite",
                                 "Vide[] True", "Ligne marquéejointe à la suivante", "En-tête ENTETE-KEST",
                                 "PIED-KEST page 1"})
        EXPECT_TRUE(first.contains(QString::fromUtf8(expected))) << expected << "\n" << first.toStdString();
    // The text after the page break fragment has moved to the second page.
    EXPECT_TRUE(pdfText(pdf, 2).contains("Deuxième page"));

    // Changes the file in place. The values are the author, the creator, the title and the date,
    // as the checks on the pdfinfo output show.
    setPdfInfo(pdf, {"Le Kest", "DiDedi", "Contrat d'édition", QDateTime(QDate(2024, 3, 15), QTime(10, 30), Qt::UTC)});
    QByteArray info;
    ASSERT_TRUE(run("pdfinfo", {pdf}, &info));
    const QString infoText = QString::fromUtf8(info);
    EXPECT_TRUE(infoText.contains(QRegularExpression("Title:\\s+Contrat d'édition"))) << infoText.toStdString();
    EXPECT_TRUE(infoText.contains(QRegularExpression("Author:\\s+Le Kest")));
    EXPECT_TRUE(infoText.contains(QRegularExpression("Creator:\\s+DiDedi")));
    // Setting the properties must leave both pages in the file.
    EXPECT_TRUE(infoText.contains(QRegularExpression("Pages:\\s+2")));
    EXPECT_TRUE(infoText.contains("2024"));

    // A one-page PDF of our own, then both joined in list order.
    const QString other = dir.filePath("other.pdf");
    {
        // The block ends the painter first and then the writer, which completes the file. Without
        // it joinPdfs() would read an unfinished PDF.
        QPdfWriter writer(other);
        QPainter painter(&writer);
        painter.setFont(QFont("DejaVu Sans", 20));
        painter.drawText(QPointF(500, 1000), "PAGE-AUTRE");
    }
    const QString joined = dir.filePath("joined.pdf");
    // One page from the first file and two from the second, so the pages of the merged document
    // become 2 and 3.
    joinPdfs({other, pdf}, joined);
    EXPECT_TRUE(pdfText(joined, 1).contains("PAGE-AUTRE"));
    EXPECT_TRUE(pdfText(joined, 2).contains("Titre : Chanson"));
    EXPECT_TRUE(pdfText(joined, 3).contains("Deuxième page"));
    // The reverse order, written over the previous result: the single page now comes last, as page
    // 3.
    joinPdfs({pdf, other}, joined);
    EXPECT_TRUE(pdfText(joined, 1).contains("Titre : Chanson"));
    EXPECT_TRUE(pdfText(joined, 3).contains("PAGE-AUTRE"));

    try {
        // The first input exists, so the message has to name the one that does not.
        joinPdfs({pdf, dir.filePath("absent.pdf")}, joined);
        ADD_FAILURE() << "no error";
    } catch (const DocxError &e) {
        EXPECT_TRUE(e.message().contains("absent.pdf"));
    }
}

TEST(DocxPdf, AConversionThatLeavesNoPdfNamesTheFile)
{
    QTemporaryDir dir;
    // A stand-in office program that exits without writing anything.
    const QString fake = dir.filePath("fake-office");
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    // The script needs the execute permission, or it could not be started and the test would meet
    // the other failure, the one checked further down.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    const QString docx = dir.filePath("x.docx");
    DocxPackage::blank().save(docx);
    try {
        // The program starts and reports success, so its exit code alone would hide the failure;
        // the missing PDF is what gives it away. The message names the document, which is what the
        // user knows.
        convertToPdf(docx, dir.filePath("x.pdf"), {fake, 10000});
        FAIL() << "no error";
    } catch (const DocxError &e) {
        EXPECT_TRUE(e.message().contains(docx)) << e.message().toStdString();
    }
    try {
        // Here the program itself is missing, and the message has to name the program instead.
        convertToPdf(docx, dir.filePath("x.pdf"), {dir.filePath("nothing-here"), 10000});
        FAIL() << "no error";
    } catch (const DocxError &e) {
        EXPECT_TRUE(e.message().contains("nothing-here"));
    }
}

TEST(DocxMerge, UnbalancedFieldsAreLeftAsTheyAre)
{
    const QString begin = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
    const QString separate = "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
    const QString end = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    const QString code = "<w:r><w:instrText> DOCVARIABLE x </w:instrText></w:r>";
    // body is a whole paragraph and text is what bodyText() gives after the merge. "V" appears
    // only where a complete DOCVARIABLE field stood, as the handler answers each one with it. A
    // field without a separator has no old result and is still replaced. An empty code is no
    // DOCVARIABLE, so nothing is put in its place. In the "V " row the first field is complete and
    // replaced, while the begin and code after the blank stay as they are and show no text.
    const struct {
        const char *name;
        QString body;
        QString text;
    } cases[] = {
        {"end without begin", paragraph(run("a") + end + run("b")), "ab"},
        {"separate without begin", paragraph(run("a") + separate + run("b")), "ab"},
        {"never closed", paragraph(run("a") + begin + code + separate + run("old")), "aold"},
        {"closed field after an unclosed one keeps its place",
         paragraph(begin + code + separate + run("old") + end + run(" ") + begin + code), "V "},
        {"no separate", paragraph(run("a") + begin + code + end + run("b")), "aVb"},
        {"empty code", paragraph(run("a") + begin + end + run("b")), "ab"},
        {"a run of one blank stays", paragraph(run("a") + run(" ") + begin + code + end), "a V"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DocxPackage out;
        mailMerge(makeDocument(c.body), out, [](DocVariableEvent &e) {
            e.value = FieldValue::of(QStringLiteral("V"));
            e.handled = true;
        });
        EXPECT_EQ(bodyText(out), c.text);
    }
}

TEST(DocxMerge, ASectionEndingWithAFragmentFieldKeepsItsBreak)
{
    // Word keeps the end of a section in the properties of its last paragraph, so the paragraph
    // with the field also carries the landscape page of everything before it.
    const QString sect = "<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/></w:sectPr>";
    const DocxPackage templ = makeDocument(
        "<w:p><w:pPr><w:jc w:val=\"center\"/>" + sect + "</w:pPr>" + run("a ") + complexField({" DOCVARIABLE f "})
        + run(" b") + "</w:p>" + paragraph(run("section 2")));
    DocxPackage out;
    mailMerge(templ, out, [](DocVariableEvent &e) {
        // Two paragraphs, so the field's paragraph is split: its start goes with "un" and its end
        // with "deux".
        e.value = rtfFragment(R"({\rtf1 un\par deux})", false);
        e.handled = true;
    });
    EXPECT_EQ(bodyText(out), "a un\ndeux b\nsection 2");
    const QString document = partText(out, "word/document.xml");
    // Both halves come from one paragraph, but the section's properties may stand in only one of
    // them; a copy in each would make a section more.
    EXPECT_EQ(document.count("w:orient=\"landscape\""), 1);
    // The break now ends the paragraph that holds the text after the field (it sits in
    // that paragraph's properties, before its runs).
    EXPECT_LT(document.indexOf(">un<"), document.indexOf("w:orient"));
    EXPECT_LT(document.indexOf("w:orient"), document.indexOf(">deux<"));
}
