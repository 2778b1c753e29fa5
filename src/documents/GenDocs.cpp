/*
 * Generates Word and PDF documents by mail merge and shows the result, with a journal of the run,
 * in a window. Generate loads a template and merges it into doc; each DOCVARIABLE met on the way
 * goes to docCalculateDocumentVariable, which either merges a sub-document over a new dataset or
 * computes a single value. Sub-documents recurse through mergeDocument, so three stacks grow and
 * shrink together: the open datasets in data->adsl, the template paths in DirStack and the
 * packages in m_docStack. After the merge the markers are removed, page defaults applied, the file
 * saved and the journal copied to the debug grid before its event list is freed. The PDF shown in
 * the window is converted on a worker thread when the page is first needed, and cached until the
 * document changes.
 */
#include "documents/GenDocs.h"

#include "core/DataModule.h"
#include "core/DataModuleLooks.h"
#include "core/NombreEnLettres.h"
#include "core/RegistryStorage.h"
#include "core/Wtool32.h"
#include "importengine/SsExpEval.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DbError.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/docx/PdfOutput.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Ribbon.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QBuffer>
#include <QTableView>

#include <qrencode.h>

#include <cmath>
#include <optional>

namespace kest::documents {

using kest::core::DM;
using kest::db::MemTable;
using kest::docx::DocxPackage;
using kest::docx::FieldValue;
using kest::ui::Dialogs;

namespace {

QString ft(const QString &component, const char *french)
{
    return l10n::FormText(QStringLiteral("FGenDocs"), component, QStringLiteral("Caption"), QString::fromUtf8(french));
}

QString lt(const char *key, const char *french)
{
    return l10n::LangText(QStringLiteral("@GenDocs.") + QLatin1String(key), QString::fromUtf8(french));
}

// UtilityError and DocxError carry their text as a QString, so it is taken as it is; any other
// exception goes through the database layer's userErrorText.
QString messageOf(const std::exception &e)
{
    if (const auto *u = dynamic_cast<const UtilityError *>(&e))
        return u->message();
    if (const auto *d = dynamic_cast<const docx::DocxError *>(&e))
        return d->message();
    return db::userErrorText(e);
}

// Runs work on a thread of its own while the window keeps painting; its exception
// comes back here. User input waits, so nothing can start beside it.
void runInBackground(const std::function<void()> &work)
{
    // The error travels through this local variable because an exception must not leave the
    // thread's function. It is written on the worker and read here after wait(), so the two
    // threads do not touch it at the same time.
    std::exception_ptr error;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    // The queued connection matters when the work ends very quickly: a direct quit() arriving
    // before exec() would be lost and the loop would then run forever. Queued, the quit waits in
    // this thread's event queue until the loop is running.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    if (error)
        std::rethrow_exception(error);
}

// The paragraph that ends the body (before its section properties), made when missing.
pugi::xml_node lastBodyParagraph(DocxPackage &pkg)
{
    // Walks back from the end of the body past the section properties and stops at the first other
    // element. If that is a paragraph it is reused; if it is a table, or the body is empty, a new
    // paragraph is put before w:sectPr, which has to stay the last child of the body.
    pugi::xml_node body = pkg.xml(pkg.mainDocumentPart()).document_element().child("w:body");
    pugi::xml_node last;
    for (pugi::xml_node n = body.last_child(); n; n = n.previous_sibling()) {
        if (std::string_view(n.name()) == "w:sectPr")
            continue;
        last = n;
        break;
    }
    if (last && std::string_view(last.name()) == "w:p")
        return last;
    pugi::xml_node sect = body.child("w:sectPr");
    return sect ? body.insert_child_before("w:p", sect) : body.append_child("w:p");
}

void appendTextAtEnd(DocxPackage &pkg, const QString &text)
{
    pugi::xml_node t = lastBodyParagraph(pkg).append_child("w:r").append_child("w:t");
    // Without this attribute a word processor drops the spaces at either end of the text.
    t.append_attribute("xml:space") = "preserve";
    t.text().set(text.toUtf8().constData());
}

// A section without page size or margins gets Letter, 12.7 mm margins and 5.08 mm
// for the header and the footer, so the document, its PDF and its print agree.
void applyPageDefaults(DocxPackage &pkg)
{
    pugi::xml_node body = pkg.xml(pkg.mainDocumentPart()).document_element().child("w:body");
    if (!body)
        return;
    // Word keeps the properties of the earlier sections inside the last paragraph of each one, and
    // those of the final section directly under the body. Both places are collected, and the final
    // one is created when missing, so a document without any section still gets a page size.
    std::vector<pugi::xml_node> sections;
    for (pugi::xml_node p = body.child("w:p"); p; p = p.next_sibling("w:p"))
        if (pugi::xml_node s = p.child("w:pPr").child("w:sectPr"))
            sections.push_back(s);
    pugi::xml_node last = body.child("w:sectPr");
    if (!last)
        last = body.append_child("w:sectPr");
    sections.push_back(last);
    for (pugi::xml_node s : sections) {
        // The page size and margins follow the references, note settings and type.
        pugi::xml_node after;
        // The file format fixes the order of a section's children, so the last of these leading
        // elements is remembered and w:pgSz is inserted just after it, or first when there is
        // none. The margins then go directly after the size.
        for (pugi::xml_node c = s.first_child(); c; c = c.next_sibling()) {
            const std::string_view n = c.name();
            if (n == "w:headerReference" || n == "w:footerReference" || n == "w:footnotePr" || n == "w:endnotePr"
                || n == "w:type")
                after = c;
        }
        pugi::xml_node size = s.child("w:pgSz");
        if (!size) {
            size = after ? s.insert_child_after("w:pgSz", after) : s.prepend_child("w:pgSz");
            // Sizes are in twentieths of a point, 1440 to the inch: 12240 x 15840 is 8.5 x 11
            // inches, the 720 used for the margins is half an inch (12.7 mm), and 288 is 0.2 inch
            // (5.08 mm).
            size.append_attribute("w:w") = "12240";
            size.append_attribute("w:h") = "15840";
        }
        if (!s.child("w:pgMar")) {
            pugi::xml_node m = s.insert_child_after("w:pgMar", size);
            for (const char *side : {"w:top", "w:right", "w:bottom", "w:left"})
                m.append_attribute(side) = "720";
            m.append_attribute("w:header") = "288";
            m.append_attribute("w:footer") = "288";
            m.append_attribute("w:gutter") = "0";
        }
    }
}

// RTF held in a text column: characters beyond ASCII as \uN escapes, so nothing is lost.
QByteArray rtfBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            out += char(c.unicode());
        else
            out += "\\u" + QByteArray::number(qint16(c.unicode())) + '?';
    }
    return out;
}

// Tests the three-byte JPEG signature FF D8 FF. The uchar casts are needed because char may be
// signed, and 0xFF would then compare unequal.
bool isJpeg(const QByteArray &bytes)
{
    return bytes.size() > 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF;
}

// An inch is 914400 EMU, and 914400 / 96 = 9525.
constexpr qint64 EmuPerPixel = 9525; // at 96 pixels an inch

// Translation of the old copyright filters (ROLE:, CTRL, NOTCTRL, CHAIN:, ISCOEDMANAGER:).
QString translateOldFilter(const QString &filter, const QString &document, const QString &table, TGenDocsLog &log)
{
    // Turns each part between & signs into a SQL condition and joins them with & again:
    // "ROLE:A,C&CTRL" becomes "(cop_role~'^(A|C)$')&(cop_iscontrolled=TRUE)". Prefixes match in
    // any case and the values come from the uppercased part, so "chain:ab" looks for 'AB'. A part
    // with none of the prefixes adds no condition. The result is logged as a warning so that the
    // template can be brought up to date.
    QStringList terms;
    for (const QString &part : filter.split(u'&')) {
        const QString up = part.toUpper();
        if (up.startsWith(u"ROLE:")) {
            terms << QStringLiteral("(cop_role~'^(") + up.mid(5).split(u',').join(u'|') + QStringLiteral(")$')");
        } else if (up.startsWith(u"NOTCTRL")) {
            terms << QStringLiteral("(cop_iscontrolled<>TRUE)");
        } else if (up.startsWith(u"CTRL")) {
            terms << QStringLiteral("(cop_iscontrolled=TRUE)");
        } else if (up.startsWith(u"CHAIN:")) {
            terms << QStringLiteral("(cop_chain='") + up.mid(6) + QStringLiteral("')");
        } else if (up.startsWith(u"ISCOEDMANAGER:")) {
            // The prefix with its colon is 14 characters long. A value other than TRUE or FALSE is
            // logged as an error and adds no condition, while the rest of the filter still
            // applies.
            const QString x = up.mid(14);
            if (x == u"TRUE" || x == u"FALSE")
                terms << QStringLiteral("(cop_iscoedmanager=") + x + u')';
            else
                log.LogError(QStringLiteral("DOCVARIABLE doc"),
                             u'"' + document + QStringLiteral("\" ") + table + QStringLiteral(" : ")
                                 + QStringLiteral("the ISCOEDMANAGER filter must be either TRUE or FALSE, you indicated ")
                                 + part.mid(14));
        }
    }
    const QString translated = terms.join(u'&');
    log.LogWarning(QStringLiteral("FILTER"),
                   QStringLiteral("    Filtre \"old school\"")
                       + Format(QStringLiteral(" : %s -> %s"), {filter, translated}));
    return translated;
}

} // namespace

// ------------------------------------------------------------------ helpers

QString FormatAmountText(double Value, int Decimals)
{
    // Formats with a space between thousands and a dot before the decimals, whatever the system's
    // settings: 1234.5 with 2 decimals gives "1 234.50", and 1234 with 0 gives "1 234" without a
    // dot. Decimals outside 0 to 20 throw ERangeError.
    if (Decimals < 0 || Decimals > 20)
        throw ERangeError(Format(QStringLiteral("FormatAmountText : %d décimales (20 au plus)"), {Decimals}));
    FormatSettings en = FormatSettings::invariant();
    en.decimalSeparator = u'.';
    en.thousandSeparator = u' ';
    const QString pattern = Decimals > 0 ? QStringLiteral("#,##0.") + QString(Decimals, u'0') : QStringLiteral("#,##0");
    return FormatFloat(pattern, Value, en);
}

// Rounds on the fixed-point Currency value rather than on the double, whose binary fraction can
// lie just under or over the half cent.
double RoundTwoDecimals(double x)
{
    return RoundCurrency2(Currency::fromDouble(x)).toDouble();
}

// Rounds to cents first, then to the nearest 0.05. Currency counts in ten-thousandths, so raw() /
// 100 is a number of cents: 12.37 has raw 123700, hence 1237 cents.
double RoundTrick(double x)
{
    const Currency r = RoundCurrency2(Currency::fromDouble(x));
    // The digit table works on the amount's size, so a negative amount moves to
    // its nearest multiple of 0.05 as a positive one does.
    const qint64 cents = std::abs(r.raw()) / 100;
    // Indexed by the last digit of the cents, it gives the step to the nearest 0 or 5. For 12.37
    // the digit 7 gives -2, hence 12.35; for 12.38 the digit 8 gives +2, hence 12.40; for 12.33
    // the digit 3 gives +2, hence 12.35. The sign is put back afterwards, so -12.38 becomes
    // -12.40.
    static constexpr int move[10] = {0, -1, -2, 2, 1, 0, -1, -2, 2, 1};
    const qint64 rounded = cents + move[cents % 10];
    return double(r.raw() < 0 ? -rounded : rounded) / 100.0;
}

// Turns a list separated by bars into French prose: "a|b|c" gives "a, b et c" and "a|b" gives "a
// et b". One leading bar is dropped first, so "|a" gives "a". A text without a bar, the empty one
// included, comes back unchanged.
QString JoinVirgulesEt(const QString &List)
{
    QString list = List;
    if (list.startsWith(u'|'))
        list.remove(0, 1);
    if (!list.contains(u'|'))
        return list;
    const QStringList items = list.split(u'|');
    QString out = items.first();
    for (int i = 1; i < items.size(); ++i)
        out += (i == items.size() - 1 ? QStringLiteral(" et ") : QStringLiteral(", ")) + items[i];
    return out;
}

// Draws the code one pixel per module, scales it up to the requested size and makes the white
// transparent. Size counts in units of 150 pixels; Level runs from 0 (least error correction) to 3
// (most). Throws UtilityError on another level or when the library cannot encode the text, for
// example because it is too long.
QByteArray QRCodePng(const QString &Text, double Size, int Level)
{
    if (Level < 0 || Level > 3)
        throw UtilityError(Format(QStringLiteral("qrcode : niveau de correction %d (0 à 3)"), {Level}));
    const QByteArray latin1 = Text.toLatin1();
    // Version 0 lets the library choose the smallest code that holds the text. The deleter is
    // QRcode_free because the library allocated the structure.
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString8bit(latin1.constData(), 0, QRecLevel(Level)), QRcode_free);
    if (!code)
        throw UtilityError(Format(QStringLiteral("qrcode : le texte ne peut pas être codé (%s)"), {Text}));
    // The standard asks for a blank border four modules wide around the code. The smallest code
    // has 21 modules a side, so its matrix is 29 pixels wide.
    constexpr int Quiet = 4;
    const int modules = code->width + 2 * Quiet;
    QImage matrix(modules, modules, QImage::Format_ARGB32);
    matrix.fill(Qt::white);
    // The library returns one byte per module, row by row, and bit 0 is set when the module is
    // dark. The other bits describe the module's role and have to be masked out.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                matrix.setPixel(x + Quiet, y + Quiet, qRgb(0, 0, 0));
    // At least one pixel, so that a tiny or negative size still yields a valid image. Size 1 gives
    // 150 pixels; the qrcode function repeats this calculation for the width in the document, and
    // the two have to stay in step.
    const int target = std::max(1, int(std::trunc(Size * 150)));
    const double scale = double(target) / modules;
    const int drawn = int(std::trunc(scale * modules));
    QImage picture(target, target, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        // No smoothing is asked of the painter, so modules keep hard edges and the picture holds
        // pure black and pure white. The transparency pass below relies on this, since it compares
        // with exact white.
        p.drawImage(QRect(0, 0, drawn, drawn), matrix);
    }
    // White becomes transparent.
    for (int y = 0; y < target; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < target; ++x)
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF)
                line[x] = 0;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// PDF files are joined into ADestFile in the order of AFiles. For DOCX the user gets a message and
// no file is written; another format has no effect.
void AssembleDocuments(const QString &AFormat, const QString &ADestFile, const QStringList &AFiles)
{
    if (AFormat == u"PDF")
        docx::joinPdfs(AFiles, ADestFile);
    else if (AFormat == u"DOCX")
        Dialogs::information(lt("Str_AssembleDocx",
                                "Assembling DOCX documents is not supported yet. Please use PDF format"));
}

// ------------------------------------------------------------------ callers

TFGenDocs *ShowGenDocsWindow()
{
    // The window has no owner and frees itself when closed, so a caller must not keep the pointer
    // beyond that. The shared looks come before show() because the first show restores the
    // window's position from the storage they set.
    auto *w = new TFGenDocs(nullptr, DM->PgConnection1);
    w->ApplySharedLooks();
    w->show();
    return w;
}

// Reads one template record. When the id does not exist, the result keeps its default values with
// found unset, and no exception is thrown, so callers have to test found.
DocumentTemplate ReadDocumentTemplate(db::PgConnection *connection, int iddocumenttemplate)
{
    db::PgQuery q(connection);
    q.setSql(QStringLiteral("SELECT COALESCE(prefix,'') AS prefix, fileformat, assemble FROM documenttemplates "
                            "WHERE iddocumenttemplate=:id"));
    q.bind(QStringLiteral("id"), iddocumenttemplate);
    q.open();
    DocumentTemplate t;
    if (q.recordCount() == 0)
        return t;
    t.found = true;
    t.prefix = q.field(QStringLiteral("prefix")).asString();
    t.fileformat = q.field(QStringLiteral("fileformat")).asString();
    t.assemble = q.field(QStringLiteral("assemble")).asBool();
    return t;
}

// Joins the parts with underscores and adds the extension of the template's format: head "A",
// prefix "B", label "C" and format PDF give "A_B_C.pdf"; without a prefix, "A_C.pdf". A format
// other than DOCX and PDF adds no extension. The cleaning runs on the complete name.
QString DocumentFileName(const QString &head, const QString &label, const DocumentTemplate &t)
{
    QString name = head;
    if (!t.prefix.isEmpty())
        name += u'_' + t.prefix;
    name += u'_' + label;
    if (t.fileformat == u"DOCX")
        name += QStringLiteral(".docx");
    else if (t.fileformat == u"PDF")
        name += QStringLiteral(".pdf");
    return CleanFileName(name);
}

QString DocumentsFolder()
{
    // Opens the shared configuration query on first use. A configuration without the
    // path_documents column and one where it is empty are treated alike: both fall back to the
    // working folder.
    db::PgQuery *cfg = DM->fCfg;
    if (!cfg->isActive())
        cfg->open();
    const QString folder = cfg->fieldIndex(QStringLiteral("path_documents")) >= 0
                               ? cfg->field(QStringLiteral("path_documents")).asString()
                               : QString();
    return folder.isEmpty() ? core::WorkingFolder : IncludeTrailingBackslashEx(folder);
}

// ------------------------------------------------------------------ the window

TFGenDocs::TFGenDocs(QWidget *AOwner, db::PgConnection *APgConn)
    : QWidget(AOwner, Qt::Window), PgConn(APgConn)
{
    setObjectName(QStringLiteral("FGenDocs"));
    // Qt deletes the window after an accepted close. This is why closeEvent refuses to close while
    // a run is still using its members.
    setAttribute(Qt::WA_DeleteOnClose);
    pdfInfo.author = QStringLiteral("Le Kest");
    pdfInfo.creator = QStringLiteral("DiDedi");
    // FormCreate: the lists of the generation.
    data = std::make_unique<TGenDocsData>(PgConn, log);
    doc = DocxPackage::blank();
    // The order counts: the log's counters are attached to labels that buildWindow creates, and
    // retranslate writes to nearly all the controls. The registration then has retranslate run
    // again when the language changes.
    buildWindow();
    log.setCounterPanels(spErrors, spWarnings);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    resize(1000, 800);
}

TFGenDocs::~TFGenDocs() = default;

void TFGenDocs::buildWindow()
{
    dxRibbon1 = new ui::Ribbon(this);
    dxRibbon1->setObjectName(QStringLiteral("dxRibbon1"));
    // Makes a named action that runs a member function. Exceptions are caught here and shown in a
    // box, because Qt does not support letting them pass through its signal delivery and event
    // loop.
    auto action = [this](const char *name, auto slot) {
        auto *a = new QAction(this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, slot] {
            try {
                (this->*slot)();
            } catch (const std::exception &e) {
                core::ShowErrorBox(e, this);
            }
        });
        return a;
    };
    aPrint = action("aPrint", &TFGenDocs::aPrintExecute);
    aPageSetup = action("aPageSetup", &TFGenDocs::aPageSetupExecute);
    aExportToPDF = action("aExportToPDF", &TFGenDocs::aExportToPDFExecute);
    aOpenInEditor = action("aOpenInEditor", &TFGenDocs::aOpenInEditorExecute);
    BTest = action("BTest", &TFGenDocs::BTestClick);
    ui::RibbonTab *file = dxRibbon1->addTab(QStringLiteral("rtFile"), QString());
    ui::RibbonGroup *print = file->addGroup(QStringLiteral("rgPrint"), QString());
    print->addLargeButton(aPrint);
    print->addLargeButton(aPageSetup);
    print->addLargeButton(aExportToPDF);
    print->addLargeButton(aOpenInEditor);
    ui::RibbonTab *home = dxRibbon1->addTab(QStringLiteral("rtHome"), QString());
    home->addGroup(QStringLiteral("rgEditing"), QString())->addLargeButton(BTest);
    dxRibbon1->setCurrentTab(QStringLiteral("rtHome"));

    dxLayoutControl1 = new QWidget(this);
    dxLayoutControl1->setObjectName(QStringLiteral("dxLayoutControl1"));
    pcPages = new QTabWidget(dxLayoutControl1);
    pcPages->setObjectName(QStringLiteral("pcPages"));
    liDoc = new QWidget;
    liDoc->setObjectName(QStringLiteral("liDoc"));
    docStack = new QStackedWidget(liDoc);
    lDocState = new QLabel(docStack);
    lDocState->setObjectName(QStringLiteral("lDocState"));
    lDocState->setAlignment(Qt::AlignCenter);
    lDocState->setWordWrap(true);
    // The state label is the stack's first page and is what shows while there is no preview;
    // refreshDocumentView adds the preview beside it.
    docStack->addWidget(lDocState);
    auto *docLayout = new QVBoxLayout(liDoc);
    docLayout->setContentsMargins(0, 0, 0, 0);
    docLayout->addWidget(docStack);
    liDebug = new QWidget;
    liDebug->setObjectName(QStringLiteral("liDebug"));
    // retranslate sets the tab captions by index, so the document page has to stay at 0 and the
    // debug page at 1.
    pcPages->addTab(liDoc, QString());
    pcPages->addTab(liDebug, QString());
    auto *layoutControl = new QVBoxLayout(dxLayoutControl1);
    layoutControl->setContentsMargins(0, 0, 0, 0);
    layoutControl->addWidget(pcPages);
    // The PDF is not converted while the debug page is in front, so coming back to the document
    // page has to ask for it again.
    connect(pcPages, &QTabWidget::currentChanged, this, [this] { scheduleDocumentView(); });

    // One record per journal event, filled by CopyEventsToTable. The time is held twice: as a date
    // in a hidden column and as text in TimeStampText, the column that is displayed and that the
    // "contains" filter works on.
    vtDebug = new MemTable({{QStringLiteral("id"), QMetaType::Int},
                            {QStringLiteral("timestamp"), QMetaType::QDateTime},
                            {QStringLiteral("severity"), QMetaType::Int},
                            {QStringLiteral("processname"), QMetaType::QString, DebugProcessNameLength},
                            {QStringLiteral("message"), QMetaType::QString, 2000},
                            {QStringLiteral("elementtype"), QMetaType::QString, DebugElementTypeLength},
                            {QStringLiteral("idelement"), QMetaType::Int},
                            {QStringLiteral("TimeStampText"), QMetaType::QString, 20}},
                           this);
    vtDebug->setIndexFieldNames({QStringLiteral("id")});
    GDebug = new ui::DataGrid(liDebug);
    GDebug->setObjectName(QStringLiteral("GDebug"));
    GDebug->setModel(vtDebug);
    GDebug->setEditable(false);
    GDebug->setGroupByBoxVisible(false);
    GDebug->setColumnAutoWidth(true);
    GDebug->setFilterRowVisible(true);
    GDebug->setFilterDelay(300);
    {
        QList<ui::ColumnDef> cols;
        // Adds a read-only column and returns its index, which is how the severity column is found
        // again below to receive its icons.
        auto col = [&](const char *field, int width, bool visible = true) {
            ui::ColumnDef c;
            c.field = QLatin1String(field);
            c.width = width;
            c.visible = visible;
            c.edit.readOnly = true;
            cols << c;
            return cols.size() - 1;
        };
        col("id", 60);
        col("timestamp", 0, false);
        const int severity = col("severity", 30);
        col("processname", 120);
        col("message", 0);
        col("elementtype", 0);
        col("idelement", 0);
        col("TimeStampText", 120);
        ui::ColumnDef &s = cols[severity];
        s.filterable = false;
        s.edit.kind = ui::EditorKind::Image;
        s.edit.lookup = ui::LookupList::fromItems({{0, QStringLiteral("Fatal")},
                                                   {1, QStringLiteral("Error")},
                                                   {2, QStringLiteral("Warn")},
                                                   {3, QStringLiteral("Info")},
                                                   {4, QStringLiteral("Debug")},
                                                   {5, QStringLiteral("Trace")}});
        QStyle *st = style();
        // Indexed directly by the severity number, so the icons must stay in the order of the
        // lookup above, from 0 for Fatal to 5 for Trace. An invalid value or one outside that
        // range gets an empty icon.
        const QIcon icons[] = {st->standardIcon(QStyle::SP_BrowserStop),
                               st->standardIcon(QStyle::SP_MessageBoxCritical),
                               st->standardIcon(QStyle::SP_MessageBoxWarning),
                               st->standardIcon(QStyle::SP_MessageBoxInformation),
                               st->standardIcon(QStyle::SP_FileDialogDetailedView),
                               st->standardIcon(QStyle::SP_FileDialogInfoView)};
        s.edit.imageOf = [icons](const QVariant &v) {
            const int k = v.toInt();
            return v.isValid() && k >= 0 && k <= 5 ? icons[k] : QIcon();
        };
        GDebug->setColumns(cols, true);
    }
    for (const char *field : {"TimeStampText", "processname", "message"})
        GDebug->setFilterOperator(QLatin1String(field), ui::FilterOperator::Contains);
    GDebug->setSortKeys({{QStringLiteral("id"), Qt::AscendingOrder}});
    connect(GDebug->view(), &QAbstractItemView::doubleClicked, this, [this] { vDebugDblClick(); });
    auto *debugLayout = new QVBoxLayout(liDebug);
    debugLayout->setContentsMargins(0, 0, 0, 0);
    debugLayout->addWidget(GDebug);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    spFree = new QLabel(StatusBar1);
    spFree->setMinimumWidth(500);
    spErrors = new QLabel(TGenDocsLog::errorsText(0), StatusBar1);
    spErrors->setObjectName(QStringLiteral("spErrors"));
    spErrors->setMinimumWidth(100);
    spWarnings = new QLabel(TGenDocsLog::warningsText(0), StatusBar1);
    spWarnings->setObjectName(QStringLiteral("spWarnings"));
    spWarnings->setMinimumWidth(100);
    StatusBar1->addWidget(spFree);
    StatusBar1->addWidget(spErrors);
    StatusBar1->addWidget(spWarnings);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(dxRibbon1);
    layout->addWidget(dxLayoutControl1, 1);
    layout->addWidget(StatusBar1);
}

// Runs once at construction and again on each language change, so it has to leave the current
// state intact: the counters are rewritten from the log's present numbers, not reset.
void TFGenDocs::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), "Générateur de documents"));
    dxRibbon1->setTabCaption(QStringLiteral("rtFile"), ft(QStringLiteral("rtFile"), "Fichier"));
    dxRibbon1->setTabCaption(QStringLiteral("rtHome"), ft(QStringLiteral("rtHome"), "Accueil"));
    dxRibbon1->tab(QStringLiteral("rtFile"))->group(QStringLiteral("rgPrint"))->setCaption(ft(QStringLiteral("rgPrint"), "Impression"));
    dxRibbon1->tab(QStringLiteral("rtHome"))->group(QStringLiteral("rgEditing"))->setCaption(ft(QStringLiteral("rgEditing"), "Édition"));
    aPrint->setText(ft(QStringLiteral("aPrint"), "Imprimer"));
    aPageSetup->setText(ft(QStringLiteral("aPageSetup"), "Mise en page"));
    aExportToPDF->setText(ft(QStringLiteral("aExportToPDF"), "Export PDF"));
    aOpenInEditor->setText(ft(QStringLiteral("aOpenInEditor"), "Ouvrir dans le traitement de texte"));
    BTest->setText(ft(QStringLiteral("BTest"), "Test"));
    pcPages->setTabText(0, ft(QStringLiteral("liDoc"), "Document généré"));
    pcPages->setTabText(1, ft(QStringLiteral("liDebug"), "Debug"));
    GDebug->setColumnCaption(QStringLiteral("processname"), ft(QStringLiteral("vDebugprocessname"), "Process"));
    // The label's text depends on the state. In the Message state it holds the text of an
    // exception, which has no translation key, so it is left as it is.
    if (m_docState == DocState::NoDocument)
        lDocState->setText(lt("Str_NoDocument", "Aucun document"));
    else if (m_docState == DocState::Converting)
        lDocState->setText(lt("Str_Converting", "Conversion du document en PDF…"));
    spErrors->setText(TGenDocsLog::errorsText(log.nbErrors));
    spWarnings->setText(TGenDocsLog::warningsText(log.nbWarnings));
}

// Without the data module the window works with plain looks and no stored placement:
// m_placeStorage is then not set here, and both showEvent and closeEvent test it.
void TFGenDocs::ApplySharedLooks()
{
    if (!DM)
        return;
    m_placeStorage = DM->ARS;
    DM->dxLayoutSkinLookAndFeel1.apply(dxLayoutControl1);
    m_ribbonColorScheme = DM->dxSkinController1.SkinName;
}

void TFGenDocs::showEvent(QShowEvent *event)
{
    // The stored placement is applied on the first show; hiding and showing the window again
    // leaves it where the user put it.
    if (!m_shown) {
        m_shown = true;
        if (m_placeStorage)
            m_placeStorage->RestorePlacement(*this, QStringLiteral("Rapports\\"));
    }
    QWidget::showEvent(event);
    scheduleDocumentView();
}

// Marks the window as in use for the lifetime of the object. It is a count because uses nest:
// Generate holds one while writePdf, called from it, holds another.
TFGenDocs::Busy::Busy(TFGenDocs *window) : w(window)
{
    ++w->m_busy;
}

// When the last use ends and a close was asked for meanwhile, the close is posted rather than
// called. The callers up the stack are still running inside the window, and closing deletes it.
TFGenDocs::Busy::~Busy()
{
    if (--w->m_busy == 0 && w->m_closeRequested) {
        QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
    }
}

void TFGenDocs::closeEvent(QCloseEvent *event)
{
    // A generation or a conversion still uses the lists, the document and the log:
    // the window closes once it has returned.
    if (m_busy > 0) {
        // Remembers the request so that the last Busy can carry it out. From then on
        // scheduleDocumentView starts no new conversion either.
        m_closeRequested = true;
        event->ignore();
        return;
    }
    if (m_placeStorage)
        m_placeStorage->SavePlacement(*this, QStringLiteral("Rapports\\"));
    event->accept();
}

// ------------------------------------------------------------------ generation

QString TFGenDocs::Generate(const QString &modele, const QString &Afilename, const QString &Context,
                            const QString &fileformat, int objectid, bool AlwaysOverwrite)
{
    // Runs one complete generation and returns Afilename. An unknown format, a run already in
    // progress and unreadable settings throw; failures in the merge or while saving are logged
    // instead and the later steps still run. The name also comes back when saving failed or the
    // user kept an existing file, so log.nbErrors is what tells a clean run from a failed one.
    if (fileformat != u"DOCX" && fileformat != u"PDF")
        throw UtilityError(Format(QStringLiteral("Unknown fileformat %s"), {fileformat}));
    if (m_generating)
        throw UtilityError(lt("Str_Busy", "Une génération est déjà en cours dans cette fenêtre"));
    m_generating = true;
    const Busy busy(this);
    // Cleans up however the run ends, exceptions included. The log's pointer is cleared before the
    // list it points to is freed. Being declared after busy, it is destroyed first, so
    // m_generating is already false when busy may post the pending close.
    struct Running {
        TFGenDocs *w;
        ~Running()
        {
            w->log.DebugEventList = nullptr;
            w->DebugEventList.reset();
            w->m_generating = false;
        }
    } running{this};

    Filename = Afilename;
    DebugEventList = std::make_unique<TDebugEventList>();
    log.DebugEventList = DebugEventList.get();
    log.ResetCounters();
    data->XML.reset();
    log.LogInfo(QStringLiteral("Initialize"),
                Format(QStringLiteral("Modèle=%s, FileName=%s, Context=%s, FileFormat=%s, ObjectId=%d"),
                       {modele, Afilename, Context, fileformat, objectid}));
    // Read again for each generation, so a change to the settings file takes effect without
    // reopening the window.
    const QString settingsError = data->loadSettings(core::ProgramFolder + QStringLiteral("gendocs.xml"));
    if (!settingsError.isEmpty())
        throw UtilityError(settingsError);

    DocxPackage templ;
    if (QFileInfo(modele).isFile()) {
        templ = DocxPackage::load(modele);
    } else {
        // A missing template is logged and replaced with a blank one: the run goes on, and the
        // user finds the reason on the debug page, which comes to the front when there are errors.
        log.LogError(QStringLiteral("Generate"), Format(QStringLiteral("Modèle introuvable : %s"), {modele}));
        templ = DocxPackage::blank();
    }
    // Opens the main record as the dataset named "doc", the first argument being the position
    // where it is put. When the context is unknown, rows stays null and the template is merged
    // without records.
    int index = -1;
    docx::MergeRows *rows = nullptr;
    if (data->ActivateTable(index, QStringLiteral("doc"), Context, {}, {}, {}, 0, {}, {objectid}))
        rows = data->adsl.GetItem(index)->ds.get();

    try {
        mergeDocument(modele, templ, doc, rows);
    } catch (const std::exception &e) {
        log.LogError(QStringLiteral("Exception/MailMerge"), messageOf(e));
        log.LogFatal(QStringLiteral("Exception/MailMerge"), messageOf(e));
    }
    try {
        // The markers that sub-documents left through killlastline are removed once the whole
        // merge is done.
        removeText(doc, RemoveMeMarker);
        applyPageDefaults(doc);
    } catch (const std::exception &e) {
        log.LogError(QStringLiteral("Exception/MailMerge"), messageOf(e));
        log.LogFatal(QStringLiteral("Exception/MailMerge"), messageOf(e));
    }
    // Has to come before SaveResult: it discards the cached PDF, and saving as PDF then fills the
    // cache with the new one. The other way round, the fresh PDF would be thrown away and
    // converted a second time for the preview.
    documentChanged();

    log.LogInfo(QStringLiteral("Save"), QString());
    try {
        SaveResult(Afilename, fileformat, AlwaysOverwrite);
    } catch (const std::exception &e) {
        log.LogError(QStringLiteral("SaveFile"), messageOf(e));
    }
    log.LogInfo(QStringLiteral("Finalize"), QString());
    // The events have to be copied here, since the list is freed when the function returns.
    CopyEventsToTable();
    if (log.nbErrors > 0) {
        pcPages->setCurrentWidget(liDebug);
    } else {
        pcPages->setCurrentWidget(liDoc);
        liDoc->setFocus();
    }
    // Shown once the run has returned.
    scheduleDocumentView();
    return Afilename;
}

void TFGenDocs::CopyEventsToTable()
{
    // The table is rebuilt inside one update, so the grid refreshes once rather than for each
    // event.
    vtDebug->beginUpdate();
    vtDebug->clear();
    for (int i = 0; i < DebugEventList->Count(); ++i) {
        const TDebugEvent *e = DebugEventList->Items(i);
        // An event stores the time elapsed since the list was started, so the start is added to
        // get the clock time. The id is the event's position, and sorting the grid on it restores
        // the order of recording.
        const TDateTime at = DebugEventList->StartAt + e->timestamp;
        vtDebug->appendRecord({{QStringLiteral("id"), i},
                               {QStringLiteral("processname"), e->ProcessName},
                               {QStringLiteral("message"), e->message},
                               {QStringLiteral("severity"), int(e->Severity)},
                               {QStringLiteral("timestamp"), toQDateTime(at)},
                               {QStringLiteral("TimeStampText"), FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), at)}});
    }
    vtDebug->endUpdate();
    GDebug->setFocusedSourceRow(vtDebug->recordCount() > 0 ? 0 : -1);
}

void TFGenDocs::SaveResult(const QString &FileName, const QString &Format, bool AlwaysOverwrite)
{
    // The question is put only when the file exists and the caller did not ask to overwrite. Any
    // answer but Yes leaves the file as it is and returns without an error. The parameter Format
    // hides the function of that name, hence the kest:: prefix.
    if (QFileInfo::exists(FileName) && !AlwaysOverwrite
        && Dialogs::confirm(kest::Format(lt("Str_Overwrite", "%s existe déjà, l'écraser ?"), {Filename}),
                            Dialogs::Buttons::YesNo, {}, Dialogs::Icon::Question, this)
               != Dialogs::Answer::Yes)
        return;
    if (Format == u"DOCX") {
        doc.save(FileName);
    } else if (Format == u"PDF") {
        writePdf(FileName);
        // Keeps the bytes just written, so the preview shows them without a second conversion. If
        // the file cannot be read back the cache stays stale, and documentPdf converts again when
        // needed.
        QFile pdf(FileName);
        if (pdf.open(QIODevice::ReadOnly)) {
            m_pdf = pdf.readAll();
            m_pdfStale = false;
        }
    }
}

// Saves the document as DOCX in a temporary folder, converts that to pdfPath and then writes the
// PDF's properties. The folder is removed on return, also after an exception. An existing file at
// pdfPath is not asked about here; SaveResult does that before calling.
void TFGenDocs::writePdf(const QString &pdfPath)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kest-gendocs-XXXXXX"));
    if (!folder.isValid())
        throw UtilityError(lt("Str_NoTempFolder", "Impossible de créer un dossier temporaire"));
    // The temporary file takes the PDF's base name. completeBaseName drops the last extension
    // alone, so "a.b.pdf" gives "a.b"; ".pdf" gives an empty name, hence the fallback.
    QString base = QFileInfo(pdfPath).completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("document");
    const QString source = folder.filePath(base + QStringLiteral(".docx"));
    doc.save(source);
    // The document is saved and the settings read before the thread starts, so the worker handles
    // files and local values and does not touch the window or doc.
    const docx::PdfConverterSettings converter = GenDocsPdfConverter();
    // Also needed outside Generate: the preview and the export command come here directly, and the
    // window must not be deleted while the event loop of the conversion runs.
    const Busy busy(this);
    runInBackground([&] { docx::convertToPdf(source, pdfPath, converter); });
    // Works on a copy, so the title and date filled in for this document do not stay in pdfInfo
    // and end up in the next one.
    docx::PdfInfo info = pdfInfo;
    if (info.title.isEmpty())
        info.title = QFileInfo(Filename.isEmpty() ? pdfPath : Filename).completeBaseName();
    if (!info.date.isValid())
        info.date = QDateTime::currentDateTime();
    docx::setPdfInfo(pdfPath, info);
}

// Returns the cached PDF while it is current; otherwise converts into a temporary folder and keeps
// the bytes. They have to be read into memory because the folder disappears when the function
// returns.
QByteArray TFGenDocs::documentPdf()
{
    if (!m_pdfStale)
        return m_pdf;
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kest-gendocs-XXXXXX"));
    if (!folder.isValid())
        throw UtilityError(lt("Str_NoTempFolder", "Impossible de créer un dossier temporaire"));
    const QString pdfPath = folder.filePath(QStringLiteral("document.pdf"));
    writePdf(pdfPath);
    QFile pdf(pdfPath);
    if (!pdf.open(QIODevice::ReadOnly))
        throw UtilityError(pdfPath + QStringLiteral(" : ") + pdf.errorString());
    m_pdf = pdf.readAll();
    m_pdfStale = false;
    return m_pdf;
}

// To be called after any change to doc: it drops the cached PDF and the preview built on it, shows
// the waiting text and asks for a new view. Without it the window would go on displaying and
// printing the old content.
void TFGenDocs::documentChanged()
{
    m_pdfStale = true;
    m_pdf.clear();
    if (m_preview) {
        m_preview->deleteLater();
        m_preview = nullptr;
    }
    docStack->setCurrentWidget(lDocState);
    m_docState = DocState::Converting;
    lDocState->setText(lt("Str_Converting", "Conversion du document en PDF…"));
    scheduleDocumentView();
}

// The PDF is made when the document page is first seen, so a batch of
// generations whose windows close at once pays nothing for it.
void TFGenDocs::scheduleDocumentView()
{
    // Several requests in a row lead to one timer. An up-to-date preview needs no work, so the
    // request ends here.
    if (m_viewScheduled || (m_preview && !m_pdfStale))
        return;
    m_viewScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // The conditions are tested when the timer fires. During a conversion the timer can fire
        // inside the conversion's own event loop; m_busy is then above zero and the request
        // lapses, which is why Generate asks again at its end. Requests that lapse because the
        // window is hidden or the other page is in front are renewed by showEvent and by the page
        // change.
        m_viewScheduled = false;
        if (isVisible() && m_busy == 0 && !m_closeRequested && pcPages->currentWidget() == liDoc
            && (m_pdfStale || !m_preview))
            refreshDocumentView();
    });
}

// Builds the preview from the PDF and puts it in front. A failure is shown in the label instead of
// being thrown, since this also runs from a timer with no caller to catch it. The state becomes
// Message so that a language change keeps the text.
void TFGenDocs::refreshDocumentView()
{
    if (m_preview && !m_pdfStale)
        return;
    try {
        const QByteArray pdf = documentPdf();
        if (m_preview)
            m_preview->deleteLater();
        m_preview = new report::ReportPreview(pdf, QFileInfo(Filename).fileName(), docStack);
        // Plain widget flags make the preview an embedded page of the stack instead of a window of
        // its own.
        m_preview->setWindowFlags(Qt::Widget);
        docStack->addWidget(m_preview);
        docStack->setCurrentWidget(m_preview);
    } catch (const std::exception &e) {
        m_docState = DocState::Message;
        lDocState->setText(messageOf(e));
        docStack->setCurrentWidget(lDocState);
    }
}

// Builds the view at once rather than through the timer, because printing and page setup need
// m_preview on the next line. It may still be null after a failed conversion, so both commands
// test it.
void TFGenDocs::showDocumentPage()
{
    pcPages->setCurrentWidget(liDoc);
    refreshDocumentView();
}

// ------------------------------------------------------------------ commands

void TFGenDocs::BTestClick()
{
    // Removes the markers from the current document and refreshes the view only when something was
    // removed, which spares a needless conversion.
    if (removeText(doc, RemoveMeMarker) > 0)
        documentChanged();
}

void TFGenDocs::aExportToPDFExecute()
{
    // Only the file name's extension is replaced: a dot in a folder name stays.
    const QString pdfPath = RemoveExtension(Filename) + QStringLiteral(".pdf");
    writePdf(pdfPath);
}

void TFGenDocs::vDebugDblClick()
{
    const int row = GDebug->focusedSourceRow();
    if (row < 0)
        return;
    // The focused row is a row of the table, not a position on screen, so the right message is
    // copied when the grid is filtered or sorted another way.
    QGuiApplication::clipboard()->setText(vtDebug->value(row, QStringLiteral("message")).toString());
}

void TFGenDocs::aPrintExecute()
{
    showDocumentPage();
    if (m_preview)
        m_preview->print();
}

void TFGenDocs::aPageSetupExecute()
{
    showDocumentPage();
    if (m_preview)
        m_preview->pageSetup();
}

// Opens a copy of the document in the program associated with DOCX files. Edits made there do not
// come back into doc.
void TFGenDocs::aOpenInEditorExecute()
{
    QString base = CleanFileName(QFileInfo(Filename).completeBaseName());
    if (base.isEmpty())
        base = QStringLiteral("document");
    const QString folder = GetTempFolder() + QStringLiteral("kest-documents/");
    QDir().mkpath(folder);
    QString path = folder + base + QStringLiteral(".docx");
    // A name already taken gets " (2)", then " (3)" and so on, so an earlier copy, perhaps still
    // open in the editor, is not overwritten.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + base + QStringLiteral(" (%1).docx").arg(n);
    doc.save(path);
    if (Dialogs::recordNotice(QStringLiteral("open"), windowTitle(), path))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ------------------------------------------------------------------ fields

struct TFGenDocs::Call {
    // The function name and the arguments of one DOCVARIABLE. The event and the argument list are
    // held by reference, so a Call must not outlive the handler that made it.
    docx::DocVariableEvent &E;
    QString fn;
    const QStringList &args;
    int count() const { return int(args.size()); }
};

// Rebuilds the variable as the template's author wrote it, with its arguments, so that a log
// message can be traced back to the field.
QString TFGenDocs::DescribeVariable(const Call &c) const
{
    QString out = c.E.variableName;
    for (const QString &a : c.args)
        out += u' ' + a;
    return out;
}

// Entry point of the merge for each DOCVARIABLE. The first word of the variable's name selects the
// function: four of them open a dataset, the others compute a value. m_step records how far the
// work got, and an exception is logged with it before being passed on, since the message alone
// would not tell which field failed.
void TFGenDocs::docCalculateDocumentVariable(docx::DocVariableEvent &E)
{
    m_step = QStringLiteral("0");
    Call c{E, E.variableName.section(u' ', 0, 0), E.arguments};
    try {
        if (c.fn == u"doc" || c.fn == u"count" || c.fn == u"distinct" || c.fn == u"select")
            regionFunction(c);
        else
            valueFunction(c);
    } catch (const std::exception &e) {
        log.LogInfo(QStringLiteral("CalcDocVar"),
                    Format(QStringLiteral("EXCEPTION !!! : %s"), {messageOf(e)}) + QStringLiteral("\r\n")
                        + Format(QStringLiteral("step=%s var=%s Args=%s"), {m_step, c.fn, c.args.join(QStringLiteral(", "))}));
        throw;
    }
}

// Looks for a file from the folder of the document being merged, then in each parent folder up to
// the root. Path is replaced with the full path when the file is found and left alone otherwise. A
// missing file returns false, while a starting folder that does not exist throws.
bool TFGenDocs::FindDocumentFile(QString &Path)
{
    m_step += QStringLiteral(".FF.0");
    m_step += QStringLiteral(".FF.2");
    QString path = Path;
    path.replace(u'\\', u'/');
    const int slash = path.lastIndexOf(u'/');
    const QString folderPart = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QString fileName = path.mid(slash + 1);
    // The top of DirStack is the template now being merged, so a sub-document resolves its own
    // paths from where it was found. With an empty stack the process's current folder is used.
    QString top = DirStack.isEmpty() ? QString() : DirStack.last();
    top.replace(u'\\', u'/');
    QString folder = top.isEmpty() ? QDir::currentPath() : QFileInfo(top).absolutePath();
    m_step += QStringLiteral(".FF.3");
    if (!folderPart.isEmpty())
        folder = QDir::isAbsolutePath(folderPart) ? folderPart : folder + u'/' + folderPart;
    folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!QFileInfo(folder).isDir())
        throw UtilityError(Format(lt("Str_NoFolder", "Dossier introuvable : %s"), {folder}));
    m_step += QStringLiteral(".FF.4");
    // Found by path: the process's current folder is left alone.
    QDir dir(folder);
    // The parents are searched for the bare file name, without the folder part. With a template in
    // /docs/quote, "../img/logo.jpg" is tried as /docs/img/logo.jpg, then /docs/logo.jpg, then
    // /logo.jpg.
    for (;;) {
        const QString candidate = dir.absoluteFilePath(fileName);
        if (QFileInfo(candidate).isFile()) {
            Path = QDir::cleanPath(candidate);
            return true;
        }
        if (dir.isRoot() || !dir.cdUp())
            return false;
    }
}

// Handles doc, distinct, count and select. The first argument is a sub-document (doc, distinct) or
// a field name (select), the second the table, the third the record's id, and the rest are
// options. With fewer than three arguments an error is logged and the variable is left unhandled.
void TFGenDocs::regionFunction(Call &c)
{
    const QString &fn = c.fn;
    if (c.count() < 3) {
        log.LogError(QStringLiteral("DOCVARIABLE doc"), QStringLiteral("Pas assez d'arguments : ") + DescribeVariable(c));
        return;
    }
    QString document;
    if (fn == u"doc" || fn == u"distinct") {
        document = c.args[0];
        if (!HasExtension(document))
            document += QStringLiteral(".docx");
        // A missing sub-document is reported in the text of the generated document itself, where
        // the template's author will see it.
        if (!FindDocumentFile(document)) {
            c.E.value = FieldValue::of(QStringLiteral("Fichier ") + document + QStringLiteral(" non trouvé"));
            c.E.handled = true;
            return;
        }
    }
    m_step = QStringLiteral("1");
    // Remembers how many datasets were open, so that those opened from here on can be closed at
    // the end.
    const int datasetsBefore = data->adsl.Count();
    try {
        std::optional<DocxPackage> sub;
        if (!document.isEmpty()) {
            log.LogInfo(QStringLiteral("DocVariable ") + fn, QStringLiteral("Loading ") + document);
            sub = DocxPackage::load(document);
        }
        const QString table = QString(c.args[1]).replace(u'/', u':');
        const int id = StrToIntOrZero(c.args[2]);
        QString filter, distinct, unique;
        int limit = 0;
        QStringList conditions;
        bool killLastLine = false, virgulesEt = false;
        // Plain numbers among the options are extra parameters of the query: the first goes to
        // param2 and a later one to param3, a third replacing the second. With "5 7" they are 5
        // and 7; -1 means not given.
        int param2 = -1, param3 = -1, numbers = 0;
        static const QRegularExpression wholeNumber(QStringLiteral("^\\d+$"));
        for (int i = 3; i < c.count(); ++i) {
            // FILTER= is accepted in any case, the other options exactly as written. An option
            // that matches none of the forms is ignored.
            const QString &o = c.args[i];
            if (o.isEmpty())
                continue;
            if (o.startsWith(QStringLiteral("FILTER="), Qt::CaseInsensitive))
                filter = o.mid(o.indexOf(u'=') + 1).trimmed();
            else if (o.startsWith(QStringLiteral("distinct=")))
                distinct = o.mid(9);
            else if (o.startsWith(u':'))
                conditions << o;
            else if (o == u"killlastline")
                killLastLine = true;
            else if (o == u"virgules_et")
                virgulesEt = true;
            else if (o.startsWith(QStringLiteral("unique=")))
                unique = o.mid(7);
            else if (o.startsWith(QStringLiteral("limit=")))
                limit = StrToIntOrZero(o.mid(6));
            else if (wholeNumber.match(o).hasMatch())
                (numbers++ == 0 ? param2 : param3) = StrToIntOrZero(o);
        }
        if (!filter.isEmpty() && table.startsWith(QStringLiteral("copyright"))) {
            const QString up = filter.toUpper();
            if (up.contains(u"ROLE:") || up.contains(u"CTRL") || up.contains(u"CHAIN:") || up.contains(u"ISCOEDMANAGER:"))
                filter = translateOldFilter(filter, document, table, log);
        }
        log.LogInfo(QStringLiteral("DocVariable ") + fn,
                    u'"' + document + u'"'
                        + Format(QStringLiteral(" %s id=%d filter=%s distinct=%s"), {table, id, filter, distinct}));
        int index = -1;
        TActiveDataset *dataset = nullptr;
        // An unknown table is logged and dataset stays null. Count then gives no value, select an
        // empty text, and a sub-document is merged without records.
        if (data->ActivateTable(index, fn, table, filter, distinct, unique, limit, conditions, {id, param2, param3}))
            dataset = data->adsl.GetItem(index);
        else
            log.LogError(QStringLiteral("DOCVARIABLE ") + fn, Format(QStringLiteral("Contexte inconnu: %s"), {table}));

        if (fn == u"count") {
            if (dataset) {
                const db::PgQuery &q = *dataset->q;
                c.E.value = FieldToValue(q, q.fieldIndex(QStringLiteral("count__count")), 0, false, false);
                log.LogInfo(QStringLiteral("DocVariable count"),
                            Format(QStringLiteral("  count: %d"), {c.E.value.value.toLongLong()}));
            }
        } else if (fn == u"select") {
            QString joined;
            if (dataset && dataset->q->isActive()) {
                db::PgQuery &q = *dataset->q;
                const int field = q.fieldIndex(c.args[0]);
                for (; !q.eof(); q.next()) {
                    const QString text = DocVariableText(q.field(field).value());
                    // Values are joined with bars, and a value replaces the text while that is
                    // still empty, so leading empty values disappear: "", "A", "", "B" give
                    // "A||B". With virgules_et the list then becomes prose, "A|B" giving "A et B".
                    joined = joined.isEmpty() ? text : joined + u'|' + text;
                }
            }
            if (virgulesEt)
                joined = JoinVirgulesEt(joined);
            c.E.value = FieldValue::of(joined);
            log.LogInfo(QStringLiteral("DocVariable select"),
                        Format(QStringLiteral("  select: %s -> %s"), {c.args[0], joined}));
        } else {
            DocxPackage out;
            mergeDocument(document, *sub, out, dataset ? dataset->ds.get() : nullptr);
            if (killLastLine)
                appendTextAtEnd(out, RemoveMeMarker);
            c.E.value = FieldValue::document(std::move(out), false);
        }
    } catch (const std::exception &e) {
        // An exception is logged and stops here, so one failing region does not abort the merge
        // around it. The variable still counts as handled.
        log.LogError(QStringLiteral("DocVariable ") + fn, QStringLiteral("EXCEPTION: ") + messageOf(e));
    }
    // Closes the datasets opened since the start, newest first, also after an exception. Left
    // open, they would hide fields of the enclosing datasets, because champ searches from the
    // newest.
    while (data->adsl.Count() > datasetsBefore)
        data->adsl.Delete(data->adsl.Count() - 1);
    c.E.handled = true;
}

void TFGenDocs::mergeDocument(const QString &path, const DocxPackage &templ, DocxPackage &out,
                              docx::MergeRows *rows)
{
    // Both stacks describe the template being merged: its path serves to find files, its package
    // to measure the page for images. m_docStack stores a bare pointer, so templ has to live until
    // the merge returns.
    DirStack.push_back(path);
    m_docStack.push_back(&templ);
    // Popped however the merge ends, so later look-ups start from the right folder.
    struct Pop {
        TFGenDocs *w;
        ~Pop()
        {
            w->DirStack.pop_back();
            w->m_docStack.pop_back();
        }
    } pop{this};
    // The handler can come back to mergeDocument through regionFunction; this is how sub-documents
    // nest to any depth.
    docx::mailMerge(templ, out, [this](docx::DocVariableEvent &e) { docCalculateDocumentVariable(e); },
                    DocVariableMergeOptions(rows));
}

// Converts a database field into what the merge inserts. Null gives an empty value. Numbers are
// passed as numbers, so that the field's own format can apply, unless English asks for ready-made
// text such as "1 234.50"; Decimals matters in that case alone.
FieldValue TFGenDocs::FieldToValue(const db::PgQuery &q, int field, int Decimals, bool English, bool AltFormat)
{
    const db::PgField f = q.field(field);
    if (f.isNull())
        return FieldValue::of(QVariant());
    switch (f.type()) {
    case db::FieldType::Text:
    case db::FieldType::Json: {
        QString text = f.asString();
        // A text column may hold RTF, recognised by its opening, which is inserted as formatted
        // content. In ordinary text each double quote becomes two apostrophes: 5" turns into 5''.
        // Binary columns are taken to be RTF without a test.
        if (text.startsWith(QStringLiteral("{\\rtf")))
            return docx::rtfFragment(rtfBytes(text), AltFormat);
        return FieldValue::of(text.replace(u'"', QStringLiteral("''")));
    }
    case db::FieldType::Float:
    case db::FieldType::Numeric:
        if (English)
            return FieldValue::of(FormatAmountText(f.asFloat(), Decimals));
        return FieldValue::of(f.asFloat());
    case db::FieldType::Bytes:
        return docx::rtfFragment(f.value().toByteArray(), AltFormat);
    default:
        return FieldValue::of(f.value());
    }
}

// Inserts a field of the open datasets. Options are recognised by their first letters, so an
// argument that merely begins with "english" counts as that option.
void TFGenDocs::champ(Call &c)
{
    bool english = false, altFormat = false;
    for (int i = 1; i < c.count(); ++i) {
        if (c.args[i].left(7) == u"english")
            english = true;
        else if (c.args[i].left(9) == u"altformat")
            altFormat = true;
    }
    m_step = QStringLiteral("1");
    // Searches from the newest dataset to the oldest, so a field of the innermost region hides one
    // of the same name further out, while fields of the enclosing regions remain reachable.
    for (int i = data->adsl.Count() - 1; i >= 0; --i) {
        const db::PgQuery &q = *data->adsl.GetItem(i)->q;
        const int field = q.fieldIndex(c.args[0]);
        if (field < 0)
            continue;
        int decimals = 2;
        // A query may give the number of decimals through a column named nbdigits; without it
        // there are two. Outside 0 to 255 an exception is thrown even when the value is not used.
        // In English format the limit is lower, since FormatAmountText refuses more than 20.
        const int nbdigits = q.fieldIndex(QStringLiteral("nbdigits"));
        if (nbdigits >= 0) {
            decimals = q.field(nbdigits).asInteger();
            if (decimals < 0 || decimals > 255)
                throw ERangeError(Format(QStringLiteral("nbdigits %d : 0 à 255"), {decimals}));
        }
        c.E.value = FieldToValue(q, field, decimals, english, altFormat);
        c.E.handled = true;
        return;
    }
    m_step = QStringLiteral("2");
    log.LogError(QStringLiteral("DOCVARIABLE champ"), c.args[0] + QStringLiteral(" NON TROUVÉ !"));
    // The error is also written into the document, so a misspelt field name is visible without
    // opening the log.
    c.E.value = FieldValue::of(QStringLiteral("ERREUR: DOCVARIABLE champ ") + c.args[0] + QStringLiteral(" NON TROUVÉ !"));
    c.E.handled = true;
}

// Inserts a JPEG found in the way of FindDocumentFile. A missing image is logged and replaced with
// a blank fragment, whereas a file that cannot be read or is not a JPEG throws.
void TFGenDocs::image(Call &c)
{
    QString format;
    for (int i = 1; i < c.count(); ++i)
        if (c.args[i].left(7) == u"format=")
            format = c.args[i].mid(c.args[i].indexOf(u'=') + 1).trimmed();
    m_step = QStringLiteral("1");
    log.LogInfo(QStringLiteral("DOCVARIABLE image"), Format(QStringLiteral("chemin=%s "), {c.args[0]}));
    QString path = c.args[0];
    if (!FindDocumentFile(path)) {
        log.LogError(QStringLiteral("DOCVARIABLE image"), QStringLiteral("image introuvable : ") + c.args[0]);
        c.E.value = FieldValue::document(DocxPackage::blank(), true);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw UtilityError(path + QStringLiteral(" : ") + file.errorString());
        const QByteArray bytes = file.readAll();
        if (!isJpeg(bytes))
            throw UtilityError(Format(lt("Str_NotJpeg", "%s n'est pas une image JPEG"), {path}));
        // The picture takes the full width between the margins of the template being merged, the
        // innermost one, or half of it with format=demi.
        qint64 width = docx::usableWidthEmu(m_docStack.empty() ? doc : *m_docStack.back());
        if (format == u"demi")
            width /= 2;
        c.E.value = docx::pictureFragment(bytes, width, true);
    }
    m_step = QStringLiteral("2");
    c.E.handled = true;
}

// The text comes first; an argument beginning with EC= sets the correction level, any other the
// size. By default the size is 1 and the level 3. A size of 0 counts as 1.
void TFGenDocs::qrcode(Call &c)
{
    double size = 1;
    int level = 3;
    for (int i = 1; i < c.count(); ++i) {
        if (c.args[i].toUpper().startsWith(u"EC=")) {
            level = StrToIntOrZero(c.args[i].mid(3));
        } else {
            size = StrToFloatDotOrComma(c.args[i]);
            if (size == 0)
                size = 1;
        }
    }
    log.LogInfo(QStringLiteral("DOCVARIABLE qrcode"), Format(QStringLiteral("text=%s "), {c.args[0]}));
    // The same truncation and minimum as in QRCodePng, so one image pixel is one pixel at 96 to
    // the inch. Size 1 gives 150 pixels, or 150 x 9525 = 1428750 EMU.
    const qint64 pixels = qint64(std::trunc(size * 150));
    c.E.value = docx::pictureFragment(QRCodePng(c.args[0], size, level), std::max<qint64>(1, pixels) * EmuPerPixel, true);
    c.E.handled = true;
}

// The arguments are glued together without spaces into one expression, since the merge splits the
// field at its spaces: "1,5", "*" and "2" give "1.5*2", which is 3.
void TFGenDocs::eval(Call &c)
{
    static const QRegularExpression decimalComma(QStringLiteral("\\d,\\d"));
    QString expression;
    for (QString a : c.args) {
        // A comma between two digits marks a decimal comma, and all the commas of that argument
        // then become dots. An argument without such a comma keeps its commas as they are.
        if (decimalComma.match(a).hasMatch())
            a.replace(u',', u'.');
        expression += a;
    }
    log.LogInfo(QStringLiteral("DocVariable eval"), Format(QStringLiteral("%s "), {expression}));
    TssExpressionEvaluator evaluator;
    // Adds two rounding functions, named in any case: arrondis rounds to cents, arrondistriche to
    // 0.05. value holds the argument on entry and the result on return; for another name,
    // undefined is left as the evaluator set it.
    evaluator.OnUserFunction = [](QObject *, const QString &name, double &value, bool &undefined) {
        const QString n = name.toLower();
        if (n == u"arrondis") {
            value = RoundTwoDecimals(value);
            undefined = false;
        } else if (n == u"arrondistriche") {
            value = RoundTrick(value);
            undefined = false;
        }
    };
    evaluator.setExpression(expression);
    double value = 0;
    try {
        value = evaluator.Value();
    } catch (const std::exception &e) {
        throw UtilityError(Format(QStringLiteral("Eval error: %s : %s"), {expression, messageOf(e)}));
    }
    c.E.value = FieldValue::of(value);
    c.E.handled = true;
}

// Writes its arguments to the log, except for two keywords: adsl lists the open datasets and
// dirstack the templates being merged. Each level is indented by four more spaces, so the nesting
// at that point of the template can be read.
void TFGenDocs::logFunction(Call &c)
{
    QStringList words;
    bool datasets = false, folders = false;
    for (const QString &a : c.args) {
        if (a == u"adsl")
            datasets = true;
        else if (a == u"dirstack")
            folders = true;
        else
            words << a;
    }
    log.LogInfo(QStringLiteral("DOCVARIABLE LOG"), words.join(u' '));
    if (datasets)
        for (int i = 0; i < data->adsl.Count(); ++i)
            log.LogInfo(QStringLiteral("DOCVARIABLE LOG"), QString(4 * i, u' ') + data->adsl.GetItem(i)->name);
    if (folders)
        for (int i = 0; i < DirStack.size(); ++i)
            log.LogInfo(QStringLiteral("DOCVARIABLE LOG"), QString(4 * i, u' ') + DirStack[i]);
    c.E.handled = true;
}

// Handles the functions that yield one value without opening a dataset. Too few arguments are
// logged and leave the variable unhandled; an unknown function puts its name into the document as
// visible text.
void TFGenDocs::valueFunction(Call &c)
{
    const QString &fn = c.fn;
    // The fewest arguments of each function and what is logged with fewer.
    struct Minimum {
        const char *name;
        int count;
        const char *message;
    };
    static const Minimum minimums[] = {
        {"champ", 1, "Pas assez d'arguments"},
        {"image", 1, "Pas assez d'arguments"},
        {"qrcode", 1, "Pas assez d'arguments"},
        {"eval", 1, "Pas assez d'arguments"},
        {"virgules_et", 1, "Pas assez d'arguments"},
        {"get", 1, "pas assez d'arguments"},
        {"floatenlettres", 1, "pas assez d'arguments"},
        {"match", 2, "Pas assez d'arguments (chaîne_où_chercher,motif_regex)"},
        {"multimatch", 3, "Pas assez d'arguments (chaîne_où_chercher,motif_regex1,valeur1)"},
    };
    for (const Minimum &m : minimums)
        if (fn == QLatin1String(m.name) && c.count() < m.count) {
            log.LogError(QStringLiteral("DOCVARIABLE ") + fn, QString::fromUtf8(m.message));
            return;
        }
    // Case is ignored and the pattern may match anywhere in the text; ^ and $ are needed for a
    // full match. An invalid pattern throws, because it would otherwise look like a text that does
    // not match.
    const auto matches = [](const QString &text, const QString &pattern) {
        const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
        if (!re.isValid())
            throw UtilityError(Format(QStringLiteral("%s : %s"), {pattern, re.errorString()}));
        return re.match(text).hasMatch();
    };

    if (fn == u"champ") {
        champ(c);
    } else if (fn == u"image") {
        image(c);
    } else if (fn == u"qrcode") {
        qrcode(c);
    } else if (fn == u"eval") {
        eval(c);
    } else if (fn == u"set") {
        if (c.count() < 2) {
            log.LogError(QStringLiteral("DOCVARIABLE set"),
                         c.count() == 0 ? QStringLiteral("pas assez d'arguments")
                                        : Format(QStringLiteral("Pas assez d'arguments (%s)"), {c.args[0]}));
            return;
        }
        // Variable names are stored in lower case, and get lowers its name too, so both ignore
        // case. The remaining arguments are joined with single spaces, which restores a value that
        // was split at its spaces.
        const QString name = c.args[0].toLower();
        QString value;
        for (int i = 1; i < c.count(); ++i)
            value = value.isEmpty() ? c.args[i] : value + u' ' + c.args[i];
        log.LogInfo(QStringLiteral("DOCVARIABLE set"), Format(QStringLiteral("%s -> %s "), {name, value}));
        Vars.insert(name, value);
        c.E.handled = true;
    } else if (fn == u"get") {
        const QString name = c.args[0].toLower();
        QString value;
        if (Vars.contains(name)) {
            value = Vars.value(name);
            log.LogInfo(QStringLiteral("DOCVARIABLE get"), Format(QStringLiteral("%s -> %s "), {name, value}));
        } else {
            // An unknown variable is logged as an error and inserts an empty text.
            log.LogError(QStringLiteral("DOCVARIABLE get"), Format(QStringLiteral("unknown variable %s"), {name}));
        }
        c.E.value = FieldValue::of(value);
        c.E.handled = true;
    } else if (fn == u"floatenlettres") {
        QString separator;
        for (int i = 1; i < c.count(); ++i)
            if (c.args[i].startsWith(QStringLiteral("separateur=")))
                separator = c.args[i].mid(c.args[i].indexOf(u'=') + 1);
        const QString value = MontantEnLettres(StrToFloatDotOrComma(c.args[0]), true, QString(), separator, QString());
        log.LogInfo(QStringLiteral("DOCVARIABLE floatenlettres"), Format(QStringLiteral("%s : %s "), {c.args[0], value}));
        c.E.value = FieldValue::of(value);
        c.E.handled = true;
    } else if (fn == u"newpage") {
        log.LogInfo(QStringLiteral("DOCVARIABLE newpage"), QString());
        c.E.value = docx::pageBreakFragment();
        c.E.handled = true;
    } else if (fn == u"virgules_et") {
        c.E.value = FieldValue::of(JoinVirgulesEt(c.args[0]));
        c.E.handled = true;
    } else if (fn == u"match") {
        c.E.value = FieldValue::of(matches(c.args[0], c.args[1]));
        c.E.handled = true;
    } else if (fn == u"multimatch") {
        // The arguments are the text, then pairs of pattern and value, then an optional default.
        // With text, p1, v1, d there are four: k=1 tests p1 and would give v1; at k=2 the count
        // equals 2 x 2, so d is taken. The first match wins. With no match and no default, no
        // value is set. At most 100 pairs are looked at.
        for (int k = 1; k <= 100; ++k) {
            if (c.count() < 2 * k)
                break;
            if (c.count() == 2 * k) {
                c.E.value = FieldValue::of(c.args[2 * k - 1]);
                break;
            }
            if (matches(c.args[0], c.args[2 * k - 1])) {
                c.E.value = FieldValue::of(c.args[2 * k]);
                break;
            }
        }
        c.E.handled = true;
    } else if (fn == u"comment") {
        // Marked as handled without a value, so notes can be kept in a template without being
        // reported as an unknown function.
        c.E.handled = true;
    } else if (fn == u"log") {
        logFunction(c);
    } else {
        c.E.value = FieldValue::of(QStringLiteral("Fonction inconnue ") + fn + QStringLiteral(" (") + c.args.value(0)
                                   + u')');
        c.E.handled = true;
    }
}

} // namespace kest::documents
