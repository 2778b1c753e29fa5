// The generator window offscreen on a seeded database with the shipped settings:
// a template using every function, written as DOCX and PDF and read back as a
// reader gives it; the window's own rules (formats, overwriting, the event list,
// closing during a run, "Export PDF"); and the joining of documents.

#include "../records/RecordsFixture.h"
#include "GenDocsTestSupport.h"
#include "TestDatabase.h"

#include "documents/GenDocs.h"
#include "platform/db/MemTable.h"
#include "platform/docx/PdfOutput.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kest;
using namespace kest::documents;
using namespace kest::test::gendocs;
using kest::ui::Dialogs;

namespace {

// Runs TFGenDocs windows on one seeded work, La Mer with id 10, and its three holder lines. The
// tests write small DOCX templates into a temporary folder, call Generate on them and read the
// outcome back through DocxPackage, the PDF command-line tools and the window's event table
// vtDebug. Windows come from window(), which records them so that TearDown can delete them while
// the base fixture still stands. Questions to the user go through the scripted Dialogs, whose
// record has to be reset before a test compares the texts shown.
class GenDocsWindow : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body, so no test writes into
        // a folder that was not created.
        ASSERT_TRUE(folder.isValid());
        db.exec("INSERT INTO oeu (idoeu, titrelong, iswc, genre) VALUES (10, 'La Mer', 'T-123.456.789-0', 'JAZ')");
        const int a = newHolder("Auteur"), c = newHolder("Compositeur"), e = newHolder("Éditeur");
        // Author and composer share lettrage a, the publisher has b: the distinct block of the
        // first test expects the chains A and B from this. The shares 50 + 25 + 25 make 100.
        newLine(10, a, "A", "lettrage='a', perfowned=50");
        newLine(10, c, "CA", "lettrage='a', perfowned=25");
        newLine(10, e, "E", "lettrage='b', perfowned=25, iscontrolled=true");
    }

    void TearDown() override
    {
        // A window closed by its test may already be gone; its QPointer is then null and the
        // delete does nothing.
        for (const QPointer<TFGenDocs> &w : std::as_const(windows))
            delete w.data();
        // Comes after the windows are deleted, because they were built on the connection of the
        // base fixture's module.
        RecordsTest::TearDown();
    }

    TFGenDocs *window(bool shown = false)
    {
        // Has no parent, so the fixture's list is what gets the window deleted.
        auto *w = new TFGenDocs(nullptr, module->dm->PgConnection1);
        windows << w;
        if (shown)
            w->show();
        return w;
    }

    QString path(const QString &relative) const { return folder.filePath(relative); }

    static QString fileText(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
    }

    QList<QPointer<TFGenDocs>> windows;
    // Removed with the fixture object, after TearDown, so the files outlast the windows that show
    // them.
    QTemporaryDir folder;
};

// The position of each text in order (-1 from the first one missing).
void expectInOrder(const QString &text, const QStringList &expected)
{
    // Each search starts after the end of the match before it, so a text listed twice, like
    // "mention parts", has to occur twice.
    int at = 0;
    for (const QString &e : expected) {
        const int found = text.indexOf(e, at);
        // ASSERT leaves this helper only; the calling test carries on with its next check.
        ASSERT_GE(found, 0) << "missing after position " << at << ": " << e.toStdString() << "\n" << text.toStdString();
        at = found + e.size();
    }
}

} // namespace

// One template goes through both formats and is held to the same list of texts, so a function that
// works in DOCX but is lost in the PDF shows up.
TEST_F(GenDocsWindow, EveryFunctionOfATemplateReachesTheDocxAndThePdf)
{
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(path("photo.jpg"), "JPEG"));
    // The same name exists at the root and under parts, with different texts. The main template
    // must get "mention racine" and parts/ayant "mention parts": a name is looked up beside the
    // template that calls it.
    writeDocument(path("mention.docx"), {"mention racine"});
    writeDocument(path("parts/mention.docx"), {"mention parts"});
    writeDocument(path("parts/ayant.docx"), {"Ayant {champ nom} {champ cop_role} {champ perfowned}",
                                             "{doc mention oeuvre 10}"});
    // The empty second paragraph gives killlastline a line to drop. expectInOrder skips over blank
    // lines, so the exact effect is checked in the next test.
    writeDocument(path("parts/createur.docx"), {"Créateur {champ nom}", ""});
    // The inner select takes its filter from the chain being written, so chain A lists author and
    // composer and chain B the publisher alone.
    writeDocument(path("parts/chaine.docx"),
                  {"Chaîne {champ cop_chain} : {select nom copyright 10 FILTER={champ distinctfilter} virgules_et}"});
    // The first filter admits CA and E, hence two "Ayant" blocks, each followed by its own
    // mention; role:a,ca admits author and composer. Total is set and read back as TOTAL, so the
    // case of a variable's name must not matter.
    const QString modele = writeDocument(
        path("modele.docx"),
        {"Titre : {champ titre}", "Lignes : {count x copyright 10}",
         "{doc parts/ayant copyright 10 FILTER=(cop_role='CA')|(cop_role='E')}", "{doc mention oeuvre 10}",
         "{doc parts/createur copyright 10 FILTER=role:a,ca killlastline}", "Après",
         "{distinct parts/chaine copyright 10 distinct=cop_chain}", "Calcul : {eval 1,5 *2}",
         "{set Total 1 234}Total : {get TOTAL}", "Lettres : {floatenlettres 12,05 separateur=virgule}",
         "Liste : {virgules_et a|b|c}", "Match : {match Mer ^mer}", "Genre : {multimatch JAZ ^POP Pop ^JAZ Jazz Autre}",
         "{comment rien}{log fin adsl dirstack}Montant : {eval arrondistriche(1.23)}", "{newpage}", "Page deux",
         "{qrcode LEKEST-QR-10 1}", "{image photo.jpg}", "{image photo.jpg format=demi}"},
        "Entête {champ titre}", "Pied {champ iswc}");

    // 12,05 in letters is checked by "douze" and "cinq" separately, which leaves the words between
    // them free.
    const QStringList body{"Titre : La Mer", "Lignes : 3", "Ayant Compositeur CA 25", "mention parts",
                           "Ayant Éditeur E 25", "mention parts", "mention racine", "Créateur Auteur",
                           "Créateur Compositeur", "Après", "Chaîne A : Auteur et Compositeur", "Chaîne B : Éditeur",
                           "Calcul : 3", "Total : 1 234", "Lettres : douze", "cinq", "Liste : a, b et c",
                           "Match : True", "Genre : Jazz", "Montant : 1,25", "Page deux"};
    // The ordered search ignores whatever stands between two expected texts, so stray field codes
    // and error messages are looked for separately.
    const QStringList faults{"DOCVARIABLE", "ERREUR", "Fonction inconnue", "&&RemoveMe&&", "«x»", "Fichier",
                             "EXCEPTION"};

    // DOCX: the merged document, its pictures, and LibreOffice opens it.
    TFGenDocs *w = window();
    const QString docx = path("out/W10_La Mer.docx");
    // Made beforehand, so the test does not depend on Generate creating the folder.
    QDir().mkpath(path("out"));
    EXPECT_EQ(w->Generate(modele, docx, "oeuvre", "DOCX", 10, false), docx);
    EXPECT_EQ(w->nbErrors(), 0) << w->vtDebug->recordCount();
    EXPECT_EQ(w->nbWarnings(), 1); // the old-style filter
    const docx::DocxPackage saved = docx::DocxPackage::load(docx);
    expectInOrder(docx::bodyText(saved), body);
    for (const QString &f : faults)
        EXPECT_FALSE(docx::bodyText(saved).contains(f)) << f.toStdString();
    // Picture widths in document order: the QR code, the photo, then the photo with format=demi.
    QList<qint64> widths;
    const QString xml = QString::fromUtf8(saved.bytes("word/document.xml"));
    static const QRegularExpression extent("<wp:extent cx=\"(\\d+)\"");
    for (auto m = extent.globalMatch(xml); m.hasNext();)
        widths << m.next().captured(1).toLongLong();
    // Page sizes are in twentieths of a point and drawing extents in EMU, 635 to the twentieth:
    // (11906 - 2834) * 635 = 5760720.
    const qint64 usable = (11906 - 2 * 1417) * 635; // the template's A4 less its margins
    // A pixel at 96 dpi is 9525 EMU, so the QR code is 150 pixels wide. The photo fills the usable
    // width, and demi gives half of it, 2880360.
    EXPECT_EQ(widths, (QList<qint64>{150 * 9525, usable, usable / 2}));
    const QString converted = path("out/converted.pdf");
    docx::convertToPdf(docx, converted, GenDocsPdfConverter());
    // One text from each side of the page break is enough here; the full list was checked on the
    // DOCX itself.
    expectInOrder(tool("pdftotext", {converted, "-"}), {"Titre : La Mer", "Page deux"});

    // PDF: the text in order, the header and footer, the information, the QR code.
    TFGenDocs *v = window(true);
    // Set before Generate, because the title has to end up in the information of the file written.
    v->pdfInfo.title = QStringLiteral("Fiche de l'œuvre");
    const QString pdf = path("out/W10_La Mer.pdf");
    v->Generate(modele, pdf, "oeuvre", "PDF", 10, false);
    EXPECT_EQ(v->nbErrors(), 0);
    const QString text = tool("pdftotext", {pdf, "-"});
    expectInOrder(text, body);
    for (const QString &f : faults)
        EXPECT_FALSE(text.contains(f)) << f.toStdString();
    // Header and footer are counted once for each of the two pages, so their fields must be merged
    // on the second page too.
    EXPECT_EQ(text.count("Entête La Mer"), 2);
    EXPECT_EQ(text.count("Pied T-123.456.789-0"), 2);
    const QString info = tool("pdfinfo", {pdf});
    // The patterns end in a line break, so a longer value such as "Pages: 20" does not match.
    for (const char *line : {"Pages:\\s+2\\n", "Author:\\s+Le Kest\\n", "Creator:\\s+DiDedi\\n",
                             "Title:\\s+Fiche de l'œuvre\\n"})
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(line)).match(info).hasMatch()) << line << info.toStdString();
    // The QR code stands after the page break, so only page 2 is drawn. pdftoppm adds the page
    // number to the name, hence the search by pattern below.
    tool("pdftoppm", {"-r", "150", "-f", "2", "-l", "2", "-png", pdf, path("page")});
    const QStringList pages = QDir(folder.path()).entryList({"page*.png"});
    ASSERT_EQ(pages.size(), 1);
    // Decoding the drawn page proves the code is legible at 150 dpi, not merely present.
    EXPECT_EQ(tool("zbarimg", {"--raw", "-q", path(pages.first())}).trimmed(), QStringLiteral("LEKEST-QR-10"));
    // The window shows the PDF it wrote.
    pump();
    ASSERT_NE(v->preview(), nullptr);
    EXPECT_EQ(v->preview()->pageCount(), 2);
    EXPECT_EQ(v->pcPages->currentWidget(), v->liDoc);
}

TEST_F(GenDocsWindow, FormatsOverwritingAndTheEventList)
{
    // The empty last paragraph is the one killlastline removes; the template below includes this
    // file once with the option and once without.
    writeDocument(path("ligne.docx"), {"Ligne {champ titre}", ""});
    const QString modele = writeDocument(path("modele.docx"), {"{doc ligne oeuvre 10 killlastline}", "Après",
                                                               "{doc ligne oeuvre 10}", "Fin"});
    TFGenDocs *w = window();
    try {
        // Format names are matched by case: "pdf" throws where "PDF" is accepted.
        w->Generate(modele, path("x.pdf"), "oeuvre", "pdf", 10, false);
        ADD_FAILURE() << "a lower-case format is refused";
    } catch (const UtilityError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown fileformat pdf"));
    }
    // The refusal comes before any event is recorded and leaves the window free, so the same
    // window can generate straight afterwards.
    EXPECT_EQ(w->vtDebug->recordCount(), 0);
    EXPECT_FALSE(w->isGenerating());

    // An existing file: the question names it, No writes nothing, the window still shows the merge.
    const QString out = path("out.docx");
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    Dialogs::resetScript();
    // Queued before the call, as Generate asks its question while it runs.
    Dialogs::queueAnswer("No");
    // The path is returned even when the answer No keeps the file from being written.
    EXPECT_EQ(w->Generate(modele, out, "oeuvre", "DOCX", 10, false), out);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{out + QStringLiteral(" existe déjà, l'écraser ?")});
    EXPECT_EQ(fileText(out), QStringLiteral("old"));
    // The region marked killlastline loses its last (empty) line; the other keeps it.
    EXPECT_EQ(docx::bodyText(w->document()), QStringLiteral("Ligne La Mer\nAprès\nLigne La Mer\n\nFin"));
    EXPECT_EQ(w->pcPages->currentWidget(), w->liDoc);
    // "Test" on a document without markers changes nothing.
    const QByteArray before = w->document().toBytes();
    // Compared as bytes, so even a change that leaves the text alike would be noticed.
    w->BTestClick();
    EXPECT_EQ(w->document().toBytes(), before);
    // Overwriting without asking.
    Dialogs::resetScript();
    TFGenDocs *again = window();
    again->Generate(modele, out, "oeuvre", "DOCX", 10, true);
    // With the last argument true no question is put, and the text read back shows that "old" was
    // replaced.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_TRUE(docx::bodyText(docx::DocxPackage::load(out)).startsWith("Ligne La Mer"));

    // Errors bring the event list forward; each event is a row; a double click copies its message.
    const QString faulty = writeDocument(path("faux.docx"), {"{champ nothere}", "{get x}{set y}"});
    TFGenDocs *e = window(true);
    e->Generate(faulty, path("faux-out.docx"), "oeuvre", "DOCX", 10, false);
    EXPECT_EQ(e->pcPages->currentWidget(), e->liDebug);
    // The template calls three functions, champ, get and set, and each one fails.
    EXPECT_EQ(e->spErrors->text(), QStringLiteral("Erreurs : 3"));
    EXPECT_EQ(e->spWarnings->text(), QStringLiteral("Avertissements : 0"));
    db::MemTable *rows = e->vtDebug;
    // More than four rows are needed: the first event, the last one and the three errors already
    // make five.
    ASSERT_GT(rows->recordCount(), 4);
    EXPECT_EQ(rows->value(0, "processname").toString(), QStringLiteral("Initialize"));
    EXPECT_EQ(rows->value(rows->recordCount() - 1, "processname").toString(), QStringLiteral("Finalize"));
    static const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$");
    int errorRow = -1;
    for (int r = 0; r < rows->recordCount(); ++r) {
        // The id is a running number from 0, equal to the row's position.
        EXPECT_EQ(rows->value(r, "id").toInt(), r);
        EXPECT_TRUE(time.match(rows->value(r, "TimeStampText").toString()).hasMatch());
        EXPECT_TRUE(rows->value(r, "elementtype").isNull());
        // Keeps the first error only, the one from {champ nothere}, whose message is expected on
        // the clipboard.
        if (errorRow < 0 && rows->value(r, "severity").toInt() == dbgError)
            errorRow = r;
    }
    ASSERT_GE(errorRow, 0);
    // The double click acts on the focused row, so the focus has to be set first.
    e->GDebug->setFocusedSourceRow(errorRow);
    e->vDebugDblClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("nothere NON TROUVÉ !"));
    // A missing template is an error; an empty merge is still written.
    TFGenDocs *m = window();
    m->Generate(path("absent.docx"), path("vide.docx"), "oeuvre", "DOCX", 10, false);
    EXPECT_EQ(m->nbErrors(), 1);
    // The error is the second event, directly after the one that opens the run.
    EXPECT_EQ(m->vtDebug->value(1, "message").toString(), QStringLiteral("Modèle introuvable : ") + path("absent.docx"));
    EXPECT_TRUE(QFileInfo::exists(path("vide.docx")));
}

// The timer's lambda can only run if Generate processes events while it works, because nothing
// else here does so before it returns. closedAtOnce starts as true, so the test also fails if the
// lambda never ran in that time.
TEST_F(GenDocsWindow, AClosingDuringARunWaitsForItAndASecondRunIsRefused)
{
    const QString modele = writeDocument(path("modele.docx"), {"Titre : {champ titre}"});
    // The pointer turns null when the window is deleted, which is how the test sees the late
    // closing.
    QPointer<TFGenDocs> w = window(true);
    QString refused;
    bool closedAtOnce = true;
    QTimer::singleShot(0, w.data(), [&] {
        // close() returns false when the window turns the request down, as it must during a run.
        closedAtOnce = w->close();
        try {
            w->Generate(modele, path("b.docx"), "oeuvre", "DOCX", 10, false);
        } catch (const UtilityError &e) {
            refused = e.message();
        }
    });
    EXPECT_EQ(w->Generate(modele, path("a.docx"), "oeuvre", "DOCX", 10, false), path("a.docx"));
    EXPECT_FALSE(closedAtOnce);
    EXPECT_EQ(refused, QStringLiteral("Une génération est déjà en cours dans cette fenêtre"));
    // The window must outlive Generate itself; deleting it inside the call would pull the object
    // from under the running method.
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(docx::bodyText(docx::DocxPackage::load(path("a.docx"))), QStringLiteral("Titre : La Mer"));
    EXPECT_FALSE(QFileInfo::exists(path("b.docx")));
    // The postponed closing happens in the event loop, after Generate has returned to its caller.
    pump();
    EXPECT_TRUE(w.isNull()); // closed once the run returned
}

// In "a.b/x" the only dot belongs to the folder. Cutting the path at its last dot would give
// "a.pdf" beside the folder, so the extension must be sought in the file name alone.
TEST_F(GenDocsWindow, ExportPdfReplacesOnlyTheFileNamesExtension)
{
    const QString modele = writeDocument(path("modele.docx"), {"Titre : {champ titre}"});
    QDir().mkpath(path("a.b"));
    TFGenDocs *w = window();
    w->Generate(modele, path("a.b/x"), "oeuvre", "DOCX", 10, false);
    w->aExportToPDFExecute();
    EXPECT_TRUE(QFileInfo::exists(path("a.b/x.pdf")));
    EXPECT_FALSE(QFileInfo::exists(path("a.pdf")));
    EXPECT_TRUE(tool("pdftotext", {path("a.b/x.pdf"), "-"}).contains("Titre : La Mer"));
    // With a real extension, "y.docx" becomes "y.pdf" and not "y.docx.pdf".
    w->Generate(modele, path("a.b/y.docx"), "oeuvre", "DOCX", 10, false);
    w->aExportToPDFExecute();
    EXPECT_TRUE(QFileInfo::exists(path("a.b/y.pdf")));
}

TEST_F(GenDocsWindow, AssemblingJoinsPdfPagesInListOrder)
{
    const auto page = [&](const QString &name, const QString &text) {
        // Painter and writer are destroyed in reverse order as the lambda ends, so the PDF is
        // complete before the caller uses the path.
        QPdfWriter writer(path(name));
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        // In the writer's own units, 1200 to the inch by default: 1000 is a little under an inch
        // down.
        painter.drawText(QPointF(500, 1000), text);
        return path(name);
    };
    const QStringList files{page("1.pdf", "Premier"), page("2.pdf", "Deuxieme"), page("3.pdf", "Troisieme")};
    // The order 3, 1, 2 differs from both the names' order and the order of creation, so a sorted
    // result would fail.
    AssembleDocuments("PDF", path("tout.pdf"), {files[2], files[0], files[1]});
    expectInOrder(tool("pdftotext", {path("tout.pdf"), "-"}), {"Troisieme", "Premier", "Deuxieme"});

    Dialogs::resetScript();
    AssembleDocuments("DOCX", path("tout.docx"), files);
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Assembling DOCX documents is not supported yet. Please use PDF format"});
    EXPECT_FALSE(QFileInfo::exists(path("tout.docx")));
    AssembleDocuments("ODT", path("tout.odt"), files);
    EXPECT_FALSE(QFileInfo::exists(path("tout.odt")));

    // A file that cannot be read is named, and nothing is written.
    try {
        // The first file is readable, so the failure comes from the second one, and still no
        // partial file may remain.
        AssembleDocuments("PDF", path("casse.pdf"), {files[0], path("absent.pdf")});
        ADD_FAILURE() << "an unreadable file fails the joining";
    } catch (const docx::DocxError &e) {
        EXPECT_TRUE(e.message().contains(path("absent.pdf"))) << e.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path("casse.pdf")));
}
