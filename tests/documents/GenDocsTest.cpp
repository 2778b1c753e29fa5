// The field handler of the document generator on a seeded database: every value
// function and region function with its events and counters, the exception report,
// the file search and the helpers of the values.

#include "../records/RecordsFixture.h"
#include "GenDocsTestSupport.h"
#include "TestDatabase.h"

#include "documents/GenDocs.h"
#include "documents/GenDocsValues.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest;
using namespace kest::documents;
using namespace kest::test::gendocs;

namespace {

// Calls the field handler of TFGenDocs directly, as a merge would, and checks the value it gives,
// the events it logs and the counters it moves. The fixture seeds a table of works, loads the
// settings, and offers activate to open a table on its first row and call to run one field and
// gather the outcome here. Regions and pictures come back as a document fragment, other fields as
// plain text. The handler keeps state between calls: the active tables, the DirStack of documents
// that file look-ups start from, the variables and the log, so tests set or reset these before
// relying on them.
struct Result {
    bool handled = false;
    bool fragment = false;
    QString text;
    std::shared_ptr<const docx::DocxPackage> package;
};

class GenDocsHandler : public kest::test::RecordsTest
{
protected:
    // The base class goes first, because the seeding and the connection handed to TFGenDocs depend
    // on what it sets up.
    void SetUp() override
    {
        RecordsTest::SetUp();
        // The rows are chosen for their edge cases: a title and genre that occur twice, a null
        // genre, an apostrophe and accented letters.
        db.exec("INSERT INTO oeu (idoeu, titrelong, genre) VALUES "
                "(1, 'Amour', 'JAZ'), (2, 'L''été', NULL), (3, 'Zèbre', 'POP'), (4, 'Amour', 'JAZ')");
        w = new TFGenDocs(nullptr, module->dm->PgConnection1);
        ASSERT_EQ(w->data->loadSettings(kest::test::fixturePath("documents/gendocs-values.xml")), QString());
        w->DebugEventList = std::make_unique<TDebugEventList>();
        // The window owns the list and the log only points to it, so both have to be set; without
        // the second assignment no event would be counted.
        w->log.DebugEventList = w->DebugEventList.get();
        ASSERT_TRUE(folder.isValid());
    }

    // The generator has no parent to delete it, and it goes before the base class so that it never
    // outlives the connection it was given. Google Test runs this even when SetUp fails, and
    // deleting a null pointer does nothing.
    void TearDown() override
    {
        delete w;
        RecordsTest::TearDown();
    }

    // Leaves the table active, so a second call stacks another one on top of it. ActivateTable
    // fills in the index, which is then used to place the query on its first row. A failed
    // assertion returns from this helper only, not from the test.
    void activate(const QString &table)
    {
        int index = -1;
        ASSERT_TRUE(w->data->ActivateTable(index, QStringLiteral("doc"), table, {}, {}, {}, 0, {}, {}));
        w->data->adsl.GetItem(index)->q->first();
    }

    // Builds the event by hand and runs the handler on it. A fragment takes precedence over the
    // plain value when the text is read. An exception from the handler passes through to the test.
    Result call(const QString &name, const QStringList &args = {})
    {
        docx::DocVariableEvent e;
        e.variableName = name;
        e.arguments = args;
        w->docCalculateDocumentVariable(e);
        Result r;
        r.handled = e.handled;
        r.package = e.value.fragment;
        r.fragment = bool(e.value.fragment);
        r.text = r.fragment ? docx::bodyText(*e.value.fragment) : DocVariableText(e.value.value);
        return r;
    }

    // The events after the first `from`, as "process|message".
    QStringList eventsFrom(int from) const
    {
        QStringList out;
        for (int i = from; i < w->DebugEventList->Count(); ++i)
            out << w->DebugEventList->Items(i)->ProcessName + u'|' + w->DebugEventList->Items(i)->message;
        return out;
    }

    QString path(const QString &relative) const { return folder.filePath(relative); }

    TFGenDocs *w = nullptr;
    QTemporaryDir folder;
};

} // namespace

TEST(GenDocsHelpers, AmountsRoundingAndLists)
{
    // Thousands are parted by a blank and the decimals by a point. Halves move away from zero on
    // both sides: 0.005 gives "0.01" and -1234.5 without decimals gives "-1 235".
    const struct {
        double value;
        int decimals;
        const char *text;
    } amounts[] = {{1234.5, 2, "1 234.50"}, {1234567.891, 2, "1 234 567.89"}, {0.005, 2, "0.01"},
                   {-1234.5, 0, "-1 235"},  {2.5, 3, "2.500"},               {12, 0, "12"}};
    for (const auto &c : amounts)
        EXPECT_EQ(FormatAmountText(c.value, c.decimals), QString::fromUtf8(c.text)) << c.value;
    EXPECT_THROW(FormatAmountText(1, 21), ERangeError);

    // Cents first (four decimals, halves to the even cent), then the nearest 0.05;
    // a negative amount moves as its size does.
    const struct {
        // On whole cents there are no ties: 1.27 lies 0.02 above 1.25 and 0.03 below 1.30 and
        // gives 1.25, while 1.28 is nearer to 1.30. The value 1.234 becomes 1.23 first and then
        // 1.25.
        double x, tricked;
    } tricks[] = {{1.23, 1.25}, {1.24, 1.25}, {1.26, 1.25}, {1.27, 1.25}, {1.28, 1.30}, {1.22, 1.20},
                  {1.25, 1.25}, {1.30, 1.30}, {1.234, 1.25}, {-1.23, -1.25}, {-1.28, -1.30}, {0.02, 0.0}};
    for (const auto &c : tricks)
        EXPECT_DOUBLE_EQ(RoundTrick(c.x), c.tricked) << c.x;
    // Both lines are ties at the half cent and go to the even one: 2.345 down to 2.34, 2.355 up to
    // 2.36.
    EXPECT_DOUBLE_EQ(RoundTwoDecimals(2.345), 2.34);
    EXPECT_DOUBLE_EQ(RoundTwoDecimals(2.355), 2.36);
    EXPECT_DOUBLE_EQ(RoundTwoDecimals(2.34501), 2.34); // four decimals first: 2.3450

    // The last separator becomes " et " and the earlier ones commas. An empty first item is
    // dropped, but an empty one in the middle keeps its place, hence the two blanks in "a,  et c".
    const struct {
        const char *list, *joined;
    } lists[] = {{"a|b|c", "a, b et c"}, {"a|b", "a et b"}, {"|a|b", "a et b"},
                 {"a||c", "a,  et c"},   {"abc", "abc"},    {"", ""}};
    for (const auto &c : lists)
        EXPECT_EQ(JoinVirgulesEt(QString::fromUtf8(c.list)), QString::fromUtf8(c.joined)) << c.list;
}

TEST(GenDocsHelpers, QrCodeIsASquareOfTheAskedSizeWithWhiteTransparent)
{
    QImage image;
    // A size of 1.5 at 150 pixels a unit gives the 225 pixels expected below.
    ASSERT_TRUE(image.loadFromData(QRCodePng(QStringLiteral("LEKEST"), 1.5, 1), "PNG"));
    EXPECT_EQ(image.size(), QSize(225, 225));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);          // quiet zone
    bool dark = false;
    // Looks along the middle row for one pixel that is opaque and has no red, and stops at the
    // first, so the test does not depend on the exact pattern.
    for (int x = 0; x < image.width() && !dark; ++x)
        dark = qAlpha(image.pixel(x, image.height() / 2)) == 255 && qRed(image.pixel(x, image.height() / 2)) == 0;
    EXPECT_TRUE(dark);
    // Level 4 is refused with an exception, not lowered to a valid level.
    EXPECT_THROW(QRCodePng(QStringLiteral("x"), 1, 4), UtilityError);
}

TEST_F(GenDocsHandler, ValueFunctionsGiveTheirValuesEventsAndCounts)
{
    // Two tables are active so that the look-up order shows: "b" is answered by inner, and "a" by
    // outer.
    activate("outer");
    activate("inner");
    // The order of the cases matters, since "get" with TOTAL reads what the "set" with Total
    // before it stored; names are kept in lower case. In eval a decimal comma is read as a point
    // and the result is written with a comma: (1,5+1)*arrondistriche(1.23) is 2.5*1.25, shown as
    // "3,125". After its text, multimatch takes pairs of pattern and value, and a value left over
    // at the end is the default.
    const struct {
        const char *name;
        QStringList args;
        // False tells the merge that the field was not dealt with; an unknown function still
        // counts as handled and gives a text.
        bool handled;
        const char *text;
        int errors;
        QStringList events; // the events logged, when checked
    } cases[] = {
        {"champ", {"b"}, true, "inner-b", 0, {}},
        {"champ", {"a"}, true, "outer-a", 0, {}},
        {"champ", {"prix", "english"}, true, "2.500", 0, {}},
        {"champ", {"montant", "englishx"}, true, "1 234.50", 0, {}},
        {"champ", {"montant"}, true, "1234,5", 0, {}},
        {"champ", {"quote"}, true, "Il a dit ''oui''", 0, {}},
        {"champ", {"rtf"}, true, "gras fin", 0, {}},
        {"champ", {"rtfsp"}, true, " {\\rtf1\\ansi x}", 0, {}},
        {"champ", {"vide"}, true, "", 0, {}},
        {"champ", {"nothere"}, true, "ERREUR: DOCVARIABLE champ nothere NON TROUVÉ !", 1,
         {"DOCVARIABLE champ|nothere NON TROUVÉ !"}},
        {"eval", {"1,5", "*2"}, true, "3", 0, {"DocVariable eval|1.5*2 "}},
        {"eval", {"(1,5+1)*arrondistriche(1.23)"}, true, "3,125", 0, {}},
        {"eval", {"arrondis(2.345)"}, true, "2,34", 0, {}},
        {"set", {"Total", "", "a", "", "b"}, true, "", 0, {"DOCVARIABLE set|total -> a  b "}},
        {"get", {"TOTAL"}, true, "a  b", 0, {"DOCVARIABLE get|total -> a  b "}},
        {"get", {"nope"}, true, "", 1, {"DOCVARIABLE get|unknown variable nope"}},
        {"floatenlettres", {"12,05"}, true, "douze  zéro cinq", 0, {"DOCVARIABLE floatenlettres|12,05 : douze  zéro cinq "}},
        {"floatenlettres", {"1234.5", "separateur=x", "separateur=et"}, true, "mille deux cent trente quatre et cinquante", 0, {}},
        {"floatenlettres", {"7"}, true, "sept", 0, {}},
        {"virgules_et", {"a|b|c"}, true, "a, b et c", 0, {}},
        {"match", {"Bonjour", "^BON"}, true, "True", 0, {}},
        {"match", {"Bonjour", "jour$x"}, true, "False", 0, {}},
        {"multimatch", {"abc", "^x", "X", "^A", "A", "D"}, true, "A", 0, {}},
        {"multimatch", {"abc", "^x", "X", "défaut"}, true, "défaut", 0, {}},
        {"multimatch", {"abc", "^x", "X"}, true, "", 0, {}},
        {"comment", {"rien", "du tout"}, true, "", 0, {}},
        {"log", {"un", "adsl", "deux"}, true, "", 0,
         {"DOCVARIABLE LOG|un deux", "DOCVARIABLE LOG|outer", "DOCVARIABLE LOG|    inner"}},
        {"log", {"adsl"}, true, "", 0, {"DOCVARIABLE LOG|", "DOCVARIABLE LOG|outer", "DOCVARIABLE LOG|    inner"}},
        {"newpage", {}, true, "", 0, {"DOCVARIABLE newpage|"}},
        {"zz", {}, true, "Fonction inconnue zz ()", 0, {}},
        {"zz extra words", {"x", "y"}, true, "Fonction inconnue zz (x)", 0, {}},
        {"Champ", {"a"}, true, "Fonction inconnue Champ (a)", 0, {}},
        // Too few arguments: an error, and the field is left to the merge.
        {"champ", {}, false, "", 1, {"DOCVARIABLE champ|Pas assez d'arguments"}},
        {"image", {}, false, "", 1, {"DOCVARIABLE image|Pas assez d'arguments"}},
        {"qrcode", {}, false, "", 1, {"DOCVARIABLE qrcode|Pas assez d'arguments"}},
        {"eval", {}, false, "", 1, {"DOCVARIABLE eval|Pas assez d'arguments"}},
        {"virgules_et", {}, false, "", 1, {"DOCVARIABLE virgules_et|Pas assez d'arguments"}},
        {"set", {}, false, "", 1, {"DOCVARIABLE set|pas assez d'arguments"}},
        {"set", {"Nom"}, false, "", 1, {"DOCVARIABLE set|Pas assez d'arguments (Nom)"}},
        {"get", {}, false, "", 1, {"DOCVARIABLE get|pas assez d'arguments"}},
        {"floatenlettres", {}, false, "", 1, {"DOCVARIABLE floatenlettres|pas assez d'arguments"}},
        {"match", {"a"}, false, "", 1, {"DOCVARIABLE match|Pas assez d'arguments (chaîne_où_chercher,motif_regex)"}},
        {"multimatch", {"a", "b"}, false, "", 1,
         {"DOCVARIABLE multimatch|Pas assez d'arguments (chaîne_où_chercher,motif_regex1,valeur1)"}},
        {"doc", {}, false, "", 1, {"DOCVARIABLE doc|Pas assez d'arguments : doc"}},
        {"count", {"", "w"}, false, "", 1, {"DOCVARIABLE doc|Pas assez d'arguments : count  w"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.name), c.args.join(u',')).toStdString());
        w->log.ResetCounters();
        // The list grows over all cases, so the position before the call marks where this case's
        // own events begin.
        const int before = w->DebugEventList->Count();
        const Result r = call(QLatin1String(c.name), c.args);
        EXPECT_EQ(r.handled, c.handled);
        EXPECT_EQ(r.text, QString::fromUtf8(c.text));
        EXPECT_EQ(w->nbErrors(), c.errors);
        EXPECT_EQ(w->nbWarnings(), 0);
        // An empty list means that the events are not checked, not that none are expected.
        if (!c.events.isEmpty())
            EXPECT_EQ(eventsFrom(before), c.events);
    }
    // The refused calls to set and the failed look-ups by get must have left no variable behind.
    EXPECT_EQ(w->Vars, (QHash<QString, QString>{{"total", "a  b"}}));
}

TEST_F(GenDocsHandler, PicturesTakeTheUsableWidthAndQrCodesTheirSize)
{
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    ASSERT_TRUE(QDir().mkpath(path("img")));
    ASSERT_TRUE(picture.save(path("img/photo.jpg"), "JPEG"));
    ASSERT_TRUE(picture.save(path("img/photo.png"), "PNG"));
    // Pictures are looked up from the folder of the last document on this stack, so "photo.jpg" is
    // found without "img/".
    w->DirStack = {writeDocument(path("img/top.docx"), {"x"})};
    // Reads the width from the first cx attribute of the document part, in EMU; the 4 skips the
    // characters of cx=" themselves. It gives -1 when no picture is there.
    const auto extent = [](const Result &r) {
        const QByteArray xml = r.package->bytes(QStringLiteral("word/document.xml"));
        const int at = xml.indexOf("cx=\"");
        return at < 0 ? -1 : xml.mid(at + 4, xml.indexOf('"', at + 4) - at - 4).toLongLong();
    };
    const Result whole = call("image", {"photo.jpg"});
    ASSERT_TRUE(whole.fragment);
    const Result half = call("image", {"photo.jpg", "format= demi "});
    // Half the width with "demi" (the width of the document holding the field is
    // checked through Generate).
    EXPECT_EQ(extent(half) * 2, extent(whole));
    // Without this, two widths of 0 would satisfy the comparison of half and whole.
    EXPECT_GT(extent(whole), 0);

    w->log.ResetCounters();
    // A picture that is not found is not fatal: the field is handled and still gives a fragment,
    // with one error counted.
    const Result missing = call("image", {"absent.jpg"});
    EXPECT_TRUE(missing.handled);
    EXPECT_TRUE(missing.fragment);
    EXPECT_EQ(w->nbErrors(), 1);
    EXPECT_EQ(w->DebugEventList->Items(w->DebugEventList->Count() - 1)->message,
              QStringLiteral("image introuvable : absent.jpg"));
    // Only JPEG pictures: anything else fails the field.
    EXPECT_THROW(call("image", {"photo.png"}), UtilityError);

    // Size and level in either order; 150 pixels a unit of size, 9525 EMU a pixel.
    for (const QStringList &args : {QStringList{"texte", "EC=1", "2"}, QStringList{"texte", "2", "ec=1"}}) {
        const Result qr = call("qrcode", args);
        ASSERT_TRUE(qr.fragment);
        EXPECT_EQ(extent(qr), 300 * 9525) << args.join(u',').toStdString();
    }
    // A size of 0 gives the 150 pixels of size 1. The next line shows that a size may be a
    // fraction with a decimal comma: 0,5 gives 75 pixels.
    EXPECT_EQ(extent(call("qrcode", {"texte", "0"})), 150 * 9525);
    EXPECT_EQ(extent(call("qrcode", {"texte", "0,5"})), 75 * 9525);
}

TEST_F(GenDocsHandler, TheExceptionReportNamesTheStepAndGoesOn)
{
    // The table serves the "champ" case, which must find its field before it can fail; that is why
    // its report says step=1 and the others step=0.
    activate("huge");
    const struct {
        const char *name;
        QStringList args;
        // For eval this quotes the expression after its commas became points and its arguments
        // were joined, while the report keeps the arguments as they were given.
        const char *error;  // the start of the exception's message
        const char *report; // the second line of the report
    } cases[] = {
        {"eval", {"1,5,7"}, "Eval error: 1.5.7 : ", "step=0 var=eval Args=1,5,7"},
        {"eval", {"2*", "zz(1)"}, "Eval error: 2*zz(1) : ", "step=0 var=eval Args=2*, zz(1)"},
        // nbdigits beyond 255 fails once the field is found.
        {"champ", {"x"}, "nbdigits 300", "step=1 var=champ Args=x"},
        {"match", {"a", "("}, "(", "step=0 var=match Args=a, ("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString message;
        try {
            call(QLatin1String(c.name), c.args);
        } catch (const UtilityError &e) {
            // If nothing is thrown the message stays empty and the prefix check below fails, so a
            // missing exception does not go unnoticed.
            message = e.message();
        }
        EXPECT_TRUE(message.startsWith(QLatin1String(c.error))) << message.toStdString();
        const TDebugEvent *last = w->DebugEventList->Items(w->DebugEventList->Count() - 1);
        EXPECT_EQ(last->ProcessName, QStringLiteral("CalcDocVar"));
        // The report itself is logged as information and adds nothing to the error count; the
        // exception goes on to the caller.
        EXPECT_EQ(last->Severity, dbgInfo);
        EXPECT_EQ(last->message, QStringLiteral("EXCEPTION !!! : ") + message + QStringLiteral("\r\n") + QLatin1String(c.report));
    }
}

TEST_F(GenDocsHandler, RegionValuesOverTheirRows)
{
    // These two have no genre, which makes six rows with three nulls. Counting distinct genres
    // gives 2, because nulls are left out, while selecting them gives "JAZ||POP|JAZ||", where each
    // null is an empty item.
    db.exec("INSERT INTO oeu (idoeu, titrelong) VALUES (5, 'Cinq'), (6, 'Six')");
    const struct {
        const char *name;
        QStringList args;
        const char *text;
        int errors;
    } cases[] = {
        {"count", {"", "w", "0"}, "6", 0},
        {"count", {"", "w", "0", "distinct=genre"}, "2", 0},
        {"count", {"", "w", "0", "FILTER=(genre='JAZ')"}, "2", 0},
        {"select", {"titre", "w", "0"}, "Amour|L'été|Zèbre|Amour|Cinq|Six", 0},
        {"select", {"titre", "w", "0", "limit=3", "virgules_et"}, "Amour, L'été et Zèbre", 0},
        {"select", {"genre", "w", "0"}, "JAZ||POP|JAZ||", 0},
        {"select", {"titre", "w", "0", "filter= (id>100) "}, "", 0},
        // The first number is the second parameter, every later one the third;
        // negative numbers and unknown words are no parameters.
        {"select", {"id", "p", "2", "5", "-3", "mot", "", "4", "3"}, "2|4|5", 0},
        {"select", {"id", "p", "1", "3"}, "1|2|3", 0}, // an absent number is -1
        {"count", {"", "zz", "1"}, "", 1},
        {"doc", {"nope", "w", "0"}, "Fichier nope.docx non trouvé", 0},
        {"distinct", {"nope.odt", "w", "0"}, "Fichier nope.odt non trouvé", 0},
    };
    // No document is written at this path; the entry only gives the look-ups of "doc" and
    // "distinct" a folder to start from.
    w->DirStack = {path("t.docx")};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.name), c.args.join(u',')).toStdString());
        w->log.ResetCounters();
        const Result r = call(QLatin1String(c.name), c.args);
        EXPECT_TRUE(r.handled);
        EXPECT_EQ(r.text, QString::fromUtf8(c.text));
        EXPECT_EQ(w->nbErrors(), c.errors);
        // The table opened for the region must be closed again in each case, also after an error
        // or a file that is not found; one left active would answer later fields.
        EXPECT_EQ(w->data->adsl.Count(), 0);
    }
}

TEST_F(GenDocsHandler, RegionsMergeTheirSubDocumentPerRowAndPopTheirPathWhateverHappens)
{
    const int work = db.scalar("INSERT INTO oeu (idoeu, titrelong) VALUES (10, 'Titre') RETURNING idoeu").toInt();
    // One holder per role, so the names in the merged text show which rows a filter let through.
    const int a = newHolder("Auteur"), c = newHolder("Compositeur"), e = newHolder("Éditeur");
    newLine(work, a, "A");
    newLine(work, c, "CA");
    newLine(work, e, "E");
    const QString id = QString::number(work);
    writeDocument(path("parts/ligne.docx"), {"{champ nom} ({champ cop_role})"});
    writeDocument(path("parts/casse.docx"), {"{eval 1,5,7}"});
    // The names "parts/ligne" below are resolved from the folder of this entry, and ".docx" is
    // added when the name lacks it.
    w->DirStack = {path("modele.docx")};

    // Old-style filters on a copyright table are translated, with a warning.
    w->log.ResetCounters();
    // The roles are put in upper case and matched whole: "ca,a" becomes ^(CA|A)$, which keeps the
    // lines A and CA and drops E. The sub-document is merged once for each row kept.
    Result r = call("doc", {"parts/ligne", "copyright/lignes", id, "FILTER=role:ca,a"});
    EXPECT_EQ(r.text, QStringLiteral("Auteur (A)\nCompositeur (CA)"));
    EXPECT_EQ(w->nbWarnings(), 1);
    EXPECT_TRUE(eventsFrom(0).contains(
        QStringLiteral("FILTER|    Filtre \"old school\" : role:ca,a -> (cop_role~'^(CA|A)$')")));
    // A new-style filter is used as written.
    w->log.ResetCounters();
    r = call("doc", {"parts\\ligne.docx", "copyright/lignes", id, "FILTER=(cop_role='E')"});
    EXPECT_EQ(r.text, QStringLiteral("Éditeur (E)"));
    EXPECT_EQ(w->nbWarnings(), 0);
    // The other old-style words, and a co-publishing word that is neither TRUE nor FALSE.
    w->log.ResetCounters();
    // Each known word becomes a condition in parentheses, joined by "&". The co-publishing word
    // with an unusable value adds no condition, only an error.
    r = call("doc", {"parts/ligne", "copyright/lignes", id, "FILTER=ctrl&notctrl&chain:b&ISCOEDMANAGER:peut-être"});
    EXPECT_EQ(w->nbErrors(), 2); // the word, then the query naming unknown fields
    EXPECT_TRUE(eventsFrom(0).contains(
        QStringLiteral("FILTER|    Filtre \"old school\" : ctrl&notctrl&chain:b&ISCOEDMANAGER:peut-être -> "
                       "(cop_iscontrolled=TRUE)&(cop_iscontrolled<>TRUE)&(cop_chain='B')")));
    // killlastline leaves the marker at the end of the region.
    r = call("doc", {"parts/ligne", "copyright/lignes", id, "FILTER=(cop_role='E')", "killlastline"});
    EXPECT_EQ(r.text, QStringLiteral("Éditeur (E)&&RemoveMe&&"));

    // A merge that fails is an error of the region; the stacks are as before.
    w->log.ResetCounters();
    // The sub-document fails inside its own merge, while its path and its table are still on the
    // stacks. The region catches the exception, so the call returns normally without a fragment.
    r = call("doc", {"parts/casse", "copyright/lignes", id});
    EXPECT_TRUE(r.handled);
    EXPECT_FALSE(r.fragment);
    EXPECT_EQ(w->nbErrors(), 1);
    const TDebugEvent *last = w->DebugEventList->Items(w->DebugEventList->Count() - 1);
    // The region's own error comes last, after the report that the failing field inside it logged.
    EXPECT_EQ(last->ProcessName, QStringLiteral("DocVariable doc"));
    EXPECT_TRUE(last->message.startsWith(QStringLiteral("EXCEPTION: Eval error: 1.5.7 : "))) << last->message.toStdString();
    EXPECT_EQ(w->DirStack, QStringList{path("modele.docx")});
    EXPECT_EQ(w->data->adsl.Count(), 0);
    // So the next look-up starts from the template's folder, not from parts/.
    writeDocument(path("seul.docx"), {"racine"});
    // The limit keeps the region to one row, so the text appears once.
    EXPECT_EQ(call("doc", {"seul", "w", "0", "limit=1"}).text, QStringLiteral("racine"));
}

TEST_F(GenDocsHandler, FilesAreFoundFromTheCurrentDocumentUpwards)
{
    // The name y.docx exists both in a/sub and in a/b/sub, so the cases show which folder wins:
    // from a/b, "sub/y.docx" gives the nearer a/b/sub, though a/sub lies one level up.
    for (const char *f : {"x.docx", "a/b/top.docx", "a/sub/y.docx", "a.b/z.docx", "a/b/sub/y.docx"})
        writeDocument(path(QLatin1String(f)), {"x"});
    // Kept to check after each search that the current directory of the process is the same as
    // before.
    const QString cwd = QDir::currentPath();
    // A search climbs through the parent folders but does not enter their other subfolders: from
    // a/b, "x.docx" is found two levels up, while "z.docx", which lies in a.b, is not.
    const struct {
        const char *top;
        const char *asked;
        const char *found; // empty: not found
    } cases[] = {
        {"a/b/top.docx", "x.docx", "x.docx"},
        {"a/b/top.docx", "top.docx", "a/b/top.docx"},
        {"a/b/top.docx", "..\\sub\\y.docx", "a/sub/y.docx"},
        {"a/b/top.docx", "sub/y.docx", "a/b/sub/y.docx"},
        {"a/b/top.docx", "z.docx", ""},
        {"a/sub/y.docx", "x.docx", "x.docx"},
        {"a.b/z.docx", "../a/sub/y.docx", "a/sub/y.docx"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        // The last entry is the current document and the one the search starts from; the template
        // below it lies in the root folder.
        w->DirStack = {path("modele.docx"), path(QLatin1String(c.top))};
        // Passed by reference: a successful search replaces the name with the full path, and a
        // failed one leaves it as it was, backslashes included.
        QString asked = QString::fromUtf8(c.asked);
        const bool found = w->FindDocumentFile(asked);
        EXPECT_EQ(found, *c.found != 0);
        EXPECT_EQ(asked, *c.found ? QDir::cleanPath(path(QLatin1String(c.found))) : QString::fromUtf8(c.asked));
        EXPECT_EQ(QDir::currentPath(), cwd);
    }
    // A folder part that does not exist fails the search.
    w->DirStack = {path("a/b/top.docx")};
    QString asked = QStringLiteral("nowhere/y.docx");
    // Differs from a file that is merely absent, for which the search returns false.
    EXPECT_THROW(w->FindDocumentFile(asked), UtilityError);
}
