// Layout files: a definition written out, edited and laid over the built-in
// one again (places, texts, fonts, new field and picture cells checked in the
// laid-out pages), and the files that must be refused with the built-in
// definition left whole.
#include "platform/report/ReportLayout.h"
#include "SampleReport.h"
#include "platform/ui/Dialogs.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::report;

namespace {

// Each test follows the same loop: build a fresh sample report, serialize it with layoutJson,
// change that JSON, hand it to applyLayout or loadSavedLayout, then check the laid-out pages or
// the JSON written out again. The helpers here do the JSON surgery (edited, through bandOf) and
// find placed texts (itemOf). Reports are rebuilt rather than reused because applying a layout
// changes the report in place. The last test also depends on process-wide state, the layout folder
// and the scripted dialogs, which has to be set up before anything is loaded.
Report builtIn()
{
    return test::sampleReport(QStringLiteral("Essai"));
}

// Fills `bands` and `index` so that the caller can put the changed band back. The key must exist:
// without a match the loop ends with index equal to bands.size(), which is no valid element.
QJsonObject &bandOf(QJsonObject &page, QJsonArray &bands, const QString &key, int &index)
{
    bands = page[QStringLiteral("bands")].toArray();
    for (index = 0; index < bands.size(); ++index)
        if (bands[index].toObject()[QStringLiteral("key")].toString() == key)
            break;
    // Static so that the returned reference outlives the call. The next call overwrites it, so
    // callers take a copy, as edited() does.
    static QJsonObject band;
    band = bands[index].toObject();
    return band;
}

/// The document with one band changed by `edit`.
QByteArray edited(const QByteArray &json, const QString &bandKey, const std::function<void(QJsonObject &)> &edit)
{
    // Only the first page is searched for the band.
    QJsonObject root = QJsonDocument::fromJson(json).object();
    QJsonArray pages = root[QStringLiteral("pages")].toArray();
    QJsonObject page = pages[0].toObject();
    QJsonArray bands;
    int index = 0;
    QJsonObject band = bandOf(page, bands, bandKey, index);
    edit(band);
    // Qt's JSON containers hold values, so a change to the extracted band reaches the document
    // only by being stored back level by level: band, bands, page, pages, root.
    bands[index] = band;
    page[QStringLiteral("bands")] = bands;
    pages[0] = page;
    root[QStringLiteral("pages")] = pages;
    return QJsonDocument(root).toJson();
}

// The rect is left, top, width, height: 100 from the left edge of the band area, 30 wide and 5
// high. The format key is left out entirely when no format is given.
QJsonObject fieldCellJson(const QString &field, const QString &format = {})
{
    QJsonObject c{{QStringLiteral("kind"), QStringLiteral("field")},
                  {QStringLiteral("name"), QStringLiteral("mMontant")},
                  {QStringLiteral("field"), field},
                  {QStringLiteral("rect"), QJsonArray{100, 0, 30, 5}}};
    if (!format.isEmpty())
        c[QStringLiteral("format")] = format;
    return c;
}

// Returns the first text item that matches exactly, or null. The pointer leads into page.items, so
// the page has to outlive it.
const PlacedItem *itemOf(const LaidOutPage &page, const QString &text)
{
    for (const PlacedItem &item : page.items)
        if (item.type == PlacedItem::Type::Text && item.text == text)
            return &item;
    return nullptr;
}

} // namespace

TEST(LayoutFile, EditedLayoutIsLaidOverTheBuiltInDefinition)
{
    Report report = builtIn();
    const QByteArray original = layoutJson(report);

    QByteArray png;
    {
        QImage logo(4, 4, QImage::Format_RGB32);
        logo.fill(Qt::red);
        // The buffer writes straight into `png`; the inner scope ends it before the bytes are
        // encoded below.
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        logo.save(&b, "PNG");
    }
    // Relies on the title being the first cell of the page header. Its font object is copied and
    // changed, so font keys not set here keep their values.
    QByteArray json = edited(original, QStringLiteral("pageHeader"), [](QJsonObject &band) {
        QJsonArray cells = band[QStringLiteral("cells")].toArray();
        QJsonObject title = cells[0].toObject();
        title[QStringLiteral("rect")] = QJsonArray{40, 2, 100, 8};
        title[QStringLiteral("text")] = QStringLiteral("Relevé annuel");
        QJsonObject font = title[QStringLiteral("font")].toObject();
        font[QStringLiteral("size")] = 14;
        font[QStringLiteral("bold")] = true;
        title[QStringLiteral("font")] = font;
        cells[0] = title;
        band[QStringLiteral("cells")] = cells;
    });
    // Starts from the already edited json, not from `original`, so both edits end up in one file.
    json = edited(json, QStringLiteral("s:Lines/data"), [&png](QJsonObject &band) {
        QJsonArray cells = band[QStringLiteral("cells")].toArray();
        cells.removeAt(1); // the label is deleted
        cells.append(fieldCellJson(QStringLiteral("montant"), QStringLiteral("FFLOAT")));
        cells.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("picture")},
                                 {QStringLiteral("name"), QStringLiteral("logo")},
                                 {QStringLiteral("rect"), QJsonArray{140, 0, 5, 5}},
                                 {QStringLiteral("picture"), QString::fromLatin1(png.toBase64())}});
        band[QStringLiteral("cells")] = cells;
        // The deleted label is dropped from the cells and also listed by name as removed.
        band[QStringLiteral("removed")] = QJsonArray{QStringLiteral("lLabel")};
        band[QStringLiteral("height")] = 9;
    });

    applyLayout(report, json, QString());
    const LaidOutReport laid = layoutReport(report);
    // Fatal on failure, because pages[0] is read next.
    ASSERT_EQ(laid.pageCount(), 1);
    const LaidOutPage &page = laid.pages[0];
    const PlacedItem *title = itemOf(page, QStringLiteral("Relevé annuel"));
    ASSERT_NE(title, nullptr);
    // Cell rects are relative to the margins and placed rects to the page, so a left of 40 in the
    // file becomes margin plus 40.
    EXPECT_DOUBLE_EQ(title->rect.left(), page.margins.left() + 40);
    EXPECT_DOUBLE_EQ(title->rect.top(), page.margins.top() + 2);
    EXPECT_TRUE(title->cell->font.bold());
    EXPECT_DOUBLE_EQ(title->cell->font.pointSizeF(), 14);
    // The computed cell keeps the definition's function; the new field is
    // formatted through the report's formatter, one line per row of 9 mm.
    const PlacedItem *first = itemOf(page, QStringLiteral("CHANSON A"));
    const PlacedItem *amount = itemOf(page, QStringLiteral("7.25"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(amount, nullptr) << laid.pageText(0).toStdString();
    EXPECT_NE(itemOf(page, QStringLiteral("12.50")), nullptr);
    // 7.25 belongs to the row after CHANSON A, so their tops differ by exactly one band height,
    // the 9 set above.
    EXPECT_DOUBLE_EQ(amount->rect.top() - first->rect.top(), 9);
    EXPECT_DOUBLE_EQ(amount->rect.left(), page.margins.left() + 100);
    EXPECT_EQ(itemOf(page, QStringLiteral("ligne")), nullptr);
    // One picture cell in the data band is placed once for each of the two rows, the ones showing
    // 12.50 and 7.25.
    EXPECT_EQ(std::count_if(page.items.begin(), page.items.end(),
                            [](const PlacedItem &i) { return i.type == PlacedItem::Type::Picture; }),
              2);

    // Written out again, the edited definition reads back to itself on a fresh
    // built-in one: the designer's save and the next preview agree.
    const QByteArray again = layoutJson(report);
    Report fresh = builtIn();
    applyLayout(fresh, again, QString());
    EXPECT_EQ(layoutJson(fresh), again);
    EXPECT_EQ(layoutReport(fresh).pageText(0), laid.pageText(0));
}

TEST(LayoutFile, FaultyFilesAreRefusedAndTheDefinitionIsLeftWhole)
{
    QTemporaryDir outside;
    QTemporaryDir folder;
    // The file really exists, so the absolute path case is refused for where the picture lies, not
    // because it is missing.
    QImage(2, 2, QImage::Format_RGB32).save(outside.filePath(QStringLiteral("x.png")));
    const QByteArray original = layoutJson(builtIn());
    // Appends the cell to the named band of an otherwise valid layout, so the cell is the only
    // thing that can be refused.
    auto withCell = [&original](const QString &band, QJsonObject cell) {
        return edited(original, band, [cell](QJsonObject &b) {
            QJsonArray cells = b[QStringLiteral("cells")].toArray();
            cells.append(cell);
            b[QStringLiteral("cells")] = cells;
        });
    };
    auto picture = [](const QString &file) {
        return QJsonObject{{QStringLiteral("kind"), QStringLiteral("picture")},
                           {QStringLiteral("pictureFile"), file},
                           {QStringLiteral("rect"), QJsonArray{0, 0, 5, 5}}};
    };
    // `fault` is a fragment the error message must contain, which ties each refusal to its own
    // reason. The version case depends on the indented JSON form, with a space after the colon;
    // otherwise the replacement would change nothing. "titre" is a known field in the Lines
    // section, as the format case needs, yet is refused in the page header.
    const struct {
        const char *what;
        QByteArray json;
        const char *fault;
    } cases[] = {
        {"damaged", original.left(original.size() / 2), "endommagé"},
        {"not a layout", R"({"format":"other","version":1})", "n'est pas une mise en page"},
        {"newer version", QByteArray(original).replace("\"version\": 1", "\"version\": 2"), "version 2"},
        {"unknown field", withCell(QStringLiteral("s:Lines/data"), fieldCellJson(QStringLiteral("isrc"))),
         "le champ « isrc »"},
        {"field outside a section", withCell(QStringLiteral("pageHeader"), fieldCellJson(QStringLiteral("titre"))),
         "le champ « titre »"},
        {"expression as field", withCell(QStringLiteral("s:Lines/data"), fieldCellJson(QStringLiteral("titre||pg_read_file('x')"))),
         "n'existe pas"},
        {"unknown format", withCell(QStringLiteral("s:Lines/data"), fieldCellJson(QStringLiteral("titre"), QStringLiteral("%s%s%n"))),
         "le format « %s%s%n »"},
        {"picture by path", withCell(QStringLiteral("pageHeader"), picture(outside.filePath(QStringLiteral("x.png")))),
         "n'est pas dans le dossier"},
        {"picture above the folder", withCell(QStringLiteral("pageHeader"), picture(QStringLiteral("../x.png"))),
         "n'est pas dans le dossier"},
        {"negative width", edited(original, QStringLiteral("pageHeader"), [](QJsonObject &b) {
             QJsonArray cells = b[QStringLiteral("cells")].toArray();
             QJsonObject c = cells[0].toObject();
             // The third number is the width; the other three are valid.
             c[QStringLiteral("rect")] = QJsonArray{0, 0, -5, 5};
             cells[0] = c;
             b[QStringLiteral("cells")] = cells;
         }),
         "rect"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Report report = builtIn();
        try {
            applyLayout(report, c.json, folder.path());
            // Reached only when nothing was thrown. It is non-fatal, so the remaining cases still
            // run.
            ADD_FAILURE() << "accepted";
        } catch (const ReportError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.fault))) << e.message().toStdString();
        }
        // Outside the try block, so it runs after a refusal too and catches a layout applied
        // halfway before the error was found.
        EXPECT_EQ(layoutJson(report), original);
    }

    // A picture file next to the layout file is read.
    QImage(3, 3, QImage::Format_RGB32).save(folder.filePath(QStringLiteral("logo.png")));
    Report report = builtIn();
    // The appended cell is the last one, and a width of 3 tells logo.png from the 2 pixel wide
    // x.png.
    applyLayout(report, withCell(QStringLiteral("pageHeader"), picture(QStringLiteral("logo.png"))), folder.path());
    EXPECT_EQ(report.pages[0].pageHeader.cells.back().picture.width(), 3);
}

TEST(LayoutFile, SavedLayoutIsLoadedUntilRestoredAndARefusedOneIsShown)
{
    QTemporaryDir folder;
    // The layout folder is a global setting, so the earlier value is kept and put back at the end.
    const QString previous = layoutFolder();
    setLayoutFolder(folder.path());
    kest::ui::Dialogs::enableScripting();
    // Clears recorded dialogs, so that the count of one checked further down covers this test
    // alone.
    kest::ui::Dialogs::resetScript();

    Report report = builtIn();
    // With no file saved yet, loading reports no fault: an empty string means either nothing to
    // load or loaded well.
    EXPECT_EQ(loadSavedLayout(report), QString());
    report.pages[0].pageHeader.cells[0].text = QStringLiteral("Mon relevé");
    saveLayout(report);
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("Essai.json"))));

    Report next = builtIn();
    EXPECT_EQ(loadSavedLayout(next), QString());
    EXPECT_TRUE(layoutReport(next).pageText(0).contains(QStringLiteral("Mon relevé")));

    QFile file(layoutFileName(next.layoutKey));
    // Overwrites the saved layout with JSON that breaks off after a key. Closing the file flushes
    // it before the next load reads it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ \"format\": ");
    file.close();
    Report damaged = builtIn();
    const QString fault = loadSavedLayout(damaged);
    EXPECT_TRUE(fault.contains(QStringLiteral("endommagé")));
    // Fatal on failure, since front() needs an entry.
    ASSERT_EQ(kest::ui::Dialogs::shownTexts().size(), 1);
    EXPECT_EQ(kest::ui::Dialogs::shownTexts().front(), fault);
    // The built-in title is still printed, so the damaged file changed nothing.
    EXPECT_TRUE(layoutReport(damaged).pageText(0).contains(QStringLiteral("Relevé de droits")));
    // The same file again: the fault is returned but not shown a second time.
    Report twice = builtIn();
    EXPECT_EQ(loadSavedLayout(twice), fault);
    EXPECT_EQ(kest::ui::Dialogs::shownTexts().size(), 1);

    // Removal works on the damaged file as well; afterwards loading finds nothing and the report
    // equals an untouched built-in one.
    EXPECT_TRUE(removeLayout(next));
    EXPECT_FALSE(hasLayout(next));
    Report restored = builtIn();
    EXPECT_EQ(loadSavedLayout(restored), QString());
    EXPECT_EQ(layoutJson(restored), layoutJson(builtIn()));
    setLayoutFolder(previous);
}
