/*
 * Shows a workbook or text file in an editable grid and passes its lines, as one JSON object each,
 * to the caller's callbacks. DoImport keeps the callbacks and runs the dialog, LoadPreview fills
 * vtOriginal, and bImportClick calls start, then post per line, then stop. Record 0 of vtOriginal
 * holds the column keys and file line n is record n, a numbering that the header mark, the cell
 * access and the import loop share. The import reads this table and not the file, so edits in the
 * grid count and lines cut off by the maximum are not imported.
 */
#include "importing/zelBulkImporter.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/MemTable.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/text/TextCodec.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace kest::importing {

using kest::ui::Dialogs;

namespace {

const QString kFormName = QStringLiteral("FBulkImporter");
const QString kStoragePath = QStringLiteral("BulkImporter\\");
const QString kLineNumberField = QStringLiteral("LineNumber");
/// A text file is read with this many columns; the empty ones on the right are dropped.
constexpr int kTextColumns = 201;
constexpr QChar kQuote = u'"';

QString biText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@zelBulkImporter.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const char *component, const char *french, const char *property = "Caption")
{
    return FormText(kFormName, QString::fromLatin1(component), QString::fromLatin1(property),
                    QString::fromUtf8(french));
}

// Fields are named by letters and not by header, so blank or repeated headers cannot clash: column
// 0 is Col_A and column 26 is Col_AA.
QString fileField(int index)
{
    return QStringLiteral("Col_") + TFBulkImporter::ColumnLetters(index);
}

/// The header line's look in the preview.
kest::ui::CellStyle headerStyle()
{
    kest::ui::CellStyle s;
    s.bold = true;
    s.backgroundColor = QColor(221, 221, 221);
    return s;
}

/// The lines of a text, as a string list reads them: CR LF, LF or CR end a line, and
/// a final line break opens no further line.
QStringList textLines(const QString &text)
{
    QStringList lines;
    QString current;
    // True while a line has characters but no break yet. The text a, CR LF, b gives two lines, and
    // a further break at the end does not add a third.
    bool pending = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines << current;
            current.clear();
            pending = false;
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending)
        lines << current;
    return lines;
}

/// The delimiter a text names: "$" and two decimal digits for the character of that
/// code ("$09" the tab, "$59" the semicolon), else the text's first character.
std::optional<QChar> delimiterOf(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // A $ without a usable code after it is itself the delimiter: $, $ab and $00 all mean the
    // dollar sign.
    if (text.startsWith(u'$') && text.size() >= 3) {
        bool ok = false;
        const int code = text.mid(1, 2).toInt(&ok, 10);
        if (ok && code > 0)
            return QChar(char16_t(code));
    }
    return text.at(0);
}

} // namespace

// The static inside is shared by all dialogs, and the reference returned lets a caller set it.
// Once set, it runs in DoImport in place of exec.
std::function<void(TFBulkImporter &)> &TFBulkImporter::modalRunner()
{
    static std::function<void(TFBulkImporter &)> runner;
    return runner;
}

// The object names given here are also the keys of the saved settings and, for the labels, of the
// lookup in retranslate. Renaming a control therefore loses its stored value.
TFBulkImporter::TFBulkImporter(QWidget *AOwner) : QDialog(AOwner)
{
    setObjectName(kFormName);
    resize(1000, 650);

    auto named = [](auto *w, const char *name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    EFilename = named(new QLineEdit, "EFilename");
    bChooseFile = named(new QToolButton, "bChooseFile");
    bChooseFile->setText(QStringLiteral("…"));
    bReload = named(new QToolButton, "bReload");
    bReload->setIcon(kest::ui::sharedImage(5));
    EType = named(new QComboBox, "EType");
    EType->addItems({QStringLiteral("XLS"), QStringLiteral("CSV"), QStringLiteral("FIX")});
    cbUnQuote = named(new QCheckBox, "cbUnQuote");
    EDelim = named(new QLineEdit, "EDelim");
    EDelim->setMaxLength(3);
    EDelim->setMaximumWidth(60);
    EXlsTab = named(new QComboBox, "EXlsTab");
    EXlsTab->setEditable(true);
    EHeaderH = named(new QLineEdit, "EHeaderH");
    EHeaderH->setText(QStringLiteral("1"));
    EHeaderH->setMaximumWidth(60);
    EMaxLine = named(new QLineEdit, "EMaxLine");
    EMaxLine->setMaximumWidth(80);
    lStatus = named(new QLabel, "lStatus");
    bMakeHeadersUnique = named(new QPushButton, "bMakeHeadersUnique");
    bImport = named(new QPushButton, "bImport");

    connect(bChooseFile, &QToolButton::clicked, this, [this] { bChooseFileClick(); });
    connect(bReload, &QToolButton::clicked, this, [this] { LoadPreview(); });
    connect(bMakeHeadersUnique, &QPushButton::clicked, this, [this] { bMakeHeadersUniqueClick(); });
    connect(bImport, &QPushButton::clicked, this, [this] { bImportClick(); });

    auto *file = new QHBoxLayout;
    file->addWidget(EFilename, 1);
    file->addWidget(bChooseFile);
    file->addWidget(bReload);
    auto *form = new QFormLayout;
    form->setObjectName(QStringLiteral("lcMain"));
    form->addRow(named(new QLabel, "lFilename"), file);
    auto *options = new QHBoxLayout;
    const std::pair<const char *, QWidget *> labelled[] = {
        {"lType", EType}, {"lDelim", EDelim}, {"lXlsTab", EXlsTab}, {"lHeaderH", EHeaderH}, {"lMaxLine", EMaxLine}};
    for (const auto &[label, widget] : labelled) {
        options->addWidget(named(new QLabel, label));
        options->addWidget(widget);
    }
    options->addWidget(cbUnQuote);
    options->addStretch(1);
    form->addRow(options);

    tvOriginal = named(new kest::ui::BandedGrid, "tvOriginal");
    tvOriginal->setEditable(true);
    tvOriginal->setColumnAutoWidth(false);
    tvOriginal->setRowStyle([this](const QAbstractItemModel *, int sourceRow) -> std::optional<kest::ui::CellStyle> {
        if (sourceRow == m_headerRow)
            return headerStyle();
        return std::nullopt;
    });
    pcMain = named(new QTabWidget, "pcMain");
    tsOriginal = named(new QWidget, "tsOriginal");
    auto *tabLayout = new QVBoxLayout(tsOriginal);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->addWidget(tvOriginal);
    pcMain->addTab(tsOriginal, QString());

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(lStatus, 1);
    buttons->addWidget(bMakeHeadersUnique);
    buttons->addWidget(bImport);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(pcMain, 1);
    layout->addLayout(buttons);

    // ClearPreview needs the grid to exist. retranslate needs the tab added and the labels placed
    // in the window's layout, since findChild sees only descendants.
    ClearPreview();
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The table is deleted by hand, so the grid lets go of it first; the grid itself is destroyed
// later, with the window's other children.
TFBulkImporter::~TFBulkImporter()
{
    tvOriginal->setModel(nullptr);
    delete vtOriginal;
}

void TFBulkImporter::retranslate()
{
    setWindowTitle(ft("FBulkImporter", "Bulk importer"));
    const auto label = [this](const char *name, const char *french) {
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(ft(name, french));
    };
    label("lFilename", "Fichier à importer");
    label("lType", "Type");
    label("lDelim", "Délimiteur");
    label("lXlsTab", "XLS tab");
    label("lHeaderH", "Header line number");
    label("lMaxLine", "EMaxLine");
    EDelim->setToolTip(ft("EDelim", "Tab=$09", "Hint"));
    cbUnQuote->setText(ft("cbUnQuote", "UnQuote"));
    pcMain->setTabText(0, ft("tsOriginal", "Original"));
    bMakeHeadersUnique->setText(ft("bMakeHeadersUnique", "Make headers unique"));
    bImport->setText(ft("bImport", "Import"));
}

// ---------------------------------------------------------------- storage and show

void TFBulkImporter::RestoreControls()
{
    // Each read below passes the control's present value as the default, so a setting that was not
    // saved before leaves its control unchanged.
    if (!Storage)
        return;
    const auto text = [this](QLineEdit *edit) {
        edit->setText(Storage->ReadString(kStoragePath, edit->objectName(), edit->text()));
    };
    text(EDelim);
    text(EHeaderH);
    text(EMaxLine);
    text(EFilename);
    const int type = EType->findText(Storage->ReadString(kStoragePath, EType->objectName(), EType->currentText()));
    if (type >= 0)
        EType->setCurrentIndex(type);
    cbUnQuote->setChecked(Storage->ReadBoolean(kStoragePath, cbUnQuote->objectName(), cbUnQuote->isChecked()));
}

void TFBulkImporter::SaveControls()
{
    if (!Storage)
        return;
    for (QLineEdit *edit : {EDelim, EHeaderH, EMaxLine, EFilename})
        Storage->WriteString(kStoragePath, edit->objectName(), edit->text());
    Storage->WriteString(kStoragePath, EType->objectName(), EType->currentText());
    Storage->WriteBoolean(kStoragePath, cbUnQuote->objectName(), cbUnQuote->isChecked());
}

void TFBulkImporter::closeEvent(QCloseEvent *event)
{
    SaveControls();
    QDialog::closeEvent(event);
}

// Loads the saved settings first, then applies what overrides them: the type follows the file's
// extension, and an empty maximum becomes 300. Importing without a limit therefore takes a 0 in
// that box.
void TFBulkImporter::FormShow()
{
    RestoreControls();
    lStatus->clear();
    if (EMaxLine->text().isEmpty())
        EMaxLine->setText(QStringLiteral("300"));
    if (!EFilename->text().isEmpty()) {
        const QString ext = kest::ExtractExtensionNoDot(EFilename->text()).toLower();
        EType->setCurrentText(ext == u"xls" || ext == u"xlsx" ? QStringLiteral("XLS") : QStringLiteral("CSV"));
    }
}

// Any of the callbacks may be empty. The settings are saved after the run as well, because a
// modalRunner may return without the window getting a close event.
void TFBulkImporter::DoImport(TBulkImporterStartCallback pcbStart, TBulkImporterPostCallback pcbPost,
                              TBulkImporterStopCallback pcbStop)
{
    m_start = std::move(pcbStart);
    m_post = std::move(pcbPost);
    m_stop = std::move(pcbStop);
    FormShow();
    if (modalRunner())
        modalRunner()(*this);
    else
        exec();
    SaveControls();
}

// ---------------------------------------------------------------- names and keys

QString TFBulkImporter::ColumnLetters(int index)
{
    // Index 0 gives A, 25 Z, 26 AA and 200 GS: 200 / 26 is 7, hence the seventh letter, and the
    // remainder 18 is S. Two letters reach as far as index 701, ZZ.
    const auto letter = [](int i) { return QChar(char16_t(u'A' + i)); };
    if (index < 26)
        return QString(letter(index));
    return QString(letter(index / 26 - 1)) + letter(index % 26);
}

// Turns a header into a JSON member name by keeping a to z, digits and underscore: Code-Type 2
// becomes codetype2. A header with none of these gives an empty key.
QString TFBulkImporter::ColumnKey(const QString &header)
{
    const QString folded = kest::FoldAccents(header).toLower();
    QString key;
    for (const QChar c : folded)
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_')
            key += c;
    return key;
}

// Returns exactly count fields, padded with empty ones, so callers can index up to count - 1.
// Fields past count are dropped.
QStringList TFBulkImporter::SplitLine(const QString &line, QChar delimiter, int count)
{
    QStringList fields;
    fields.reserve(count);
    if (line.size() == 1) {
        // The shared splitter hands a one-character line back whole for every field
        // number; here it is one field (or none when it is the delimiter or a quote).
        const bool value = line.at(0) != delimiter && line.at(0) != kQuote;
        for (int i = 1; i <= count; ++i)
            fields << (i == 1 && value ? line : QString());
        return fields;
    }
    // A field beyond the line's delimiters is empty: no need to scan for it.
    const int present = int(line.count(delimiter)) + 1;
    // Delimiters inside quotes are counted too, so present can be too high but not too low:
    // "a;b";c gives 3 for two fields. The surplus costs only an extra scan.
    for (int i = 1; i <= count; ++i)
        fields << (i <= present ? kest::icwq(line, i, delimiter, kQuote) : QString());
    return fields;
}

// ---------------------------------------------------------------- preview

int TFBulkImporter::HeaderLine() const
{
    // Counted from 1. Below 1 there is no header line: the headings are blank and the import
    // starts at the file's first line.
    return kest::StrToIntOrZero(EHeaderH->text());
}

// Below 1 there is no limit. The header line counts towards the maximum like any other line.
int TFBulkImporter::MaxLines() const
{
    return kest::StrToIntOrZero(EMaxLine->text());
}

// Leaves a table with no file columns and no records, so that the counts below are 0. The grid is
// detached before the delete because it still points to the old table.
void TFBulkImporter::ClearPreview()
{
    tvOriginal->setModel(nullptr);
    delete vtOriginal;
    vtOriginal = new kest::db::MemTable({{kLineNumberField, QMetaType::QString}});
    vtOriginal->setEditable(true);
    tvOriginal->setModel(vtOriginal);
    m_headerRow = -1;
}

int TFBulkImporter::fileColumnCount() const
{
    return vtOriginal ? int(vtOriginal->fieldDefs().size()) - 1 : 0;
}

// Record 0, the keys, is not a file line; qMax covers the cleared table, which has no records at
// all.
int TFBulkImporter::previewLineCount() const
{
    return vtOriginal ? qMax(0, vtOriginal->recordCount() - 1) : 0;
}

QString TFBulkImporter::cellText(int line, int fileColumn) const
{
    if (!vtOriginal || line < 0 || line >= vtOriginal->recordCount())
        return {};
    return vtOriginal->value(line, fileField(fileColumn)).toString();
}

void TFBulkImporter::setCellText(int line, int fileColumn, const QString &text)
{
    if (vtOriginal && line >= 0 && line < vtOriginal->recordCount())
        vtOriginal->setValue(line, fileField(fileColumn), text);
}

// Replaces the table and appends record 0, the keys. Callers then append the file lines in order,
// so that line n lands on record n. The old records are lost, so LoadText copies them out before
// its second call.
void TFBulkImporter::CreateColumns(const QStringList &headers)
{
    QList<kest::db::MemField> fields{{kLineNumberField, QMetaType::QString}};
    for (int i = 0; i < headers.size(); ++i)
        fields.append({fileField(i), QMetaType::QString});
    tvOriginal->setModel(nullptr);
    delete vtOriginal;
    vtOriginal = new kest::db::MemTable(fields);
    vtOriginal->setEditable(true);
    QVariantHash keys;
    for (int i = 0; i < headers.size(); ++i)
        keys.insert(fileField(i), ColumnKey(headers.at(i)));
    vtOriginal->appendRecord(keys);
    tvOriginal->setModel(vtOriginal);
    QStringList fileFields;
    tvOriginal->setColumnCaption(kLineNumberField, QString());
    tvOriginal->setColumnWidth(kLineNumberField, 50);
    for (int i = 0; i < headers.size(); ++i) {
        const QString letters = ColumnLetters(i);
        // The caption shows the header as the file has it, as in A.1 Title. The import uses the
        // key in record 0 instead, which can be edited.
        tvOriginal->setColumnCaption(fileField(i),
                                     letters + QLatin1Char('.') + QString::number(i + 1) + QLatin1Char(' ')
                                         + headers.at(i));
        fileFields << fileField(i);
    }
    // The kit's banded grid has no frozen band: the line numbers scroll with the rest.
    tvOriginal->setBands({{QStringLiteral("bLineNumber"), QString(), {kLineNumberField}, true},
                          {QStringLiteral("bFile"), QString(), fileFields, true}});
}

// Clearing comes before loading, so a load that fails leaves an empty grid and not the previous
// file's lines, which could still be imported.
void TFBulkImporter::LoadPreview()
{
    if (EFilename->text().isEmpty())
        return;
    pcMain->setCurrentWidget(tsOriginal);
    ClearPreview();
    kest::ui::WaitCursor wait;
    const QString type = EType->currentText();
    if (type == u"XLS")
        LoadWorkbook();
    else if (type == u"CSV")
        LoadText();
    // "FIX": no reader, the grid stays empty.
}

void TFBulkImporter::LoadWorkbook()
{
    kest::sheet::WorkbookReader::OpenResult opened = kest::sheet::WorkbookReader::open(EFilename->text());
    if (!opened) {
        Dialogs::error(opened.error, this);
        return;
    }
    const kest::sheet::WorkbookReader &book = *opened.workbook;
    // Read before the list is refilled, since clearing an editable combo box also clears its text.
    // When no sheet has this name, the first one is shown.
    const QString wanted = EXlsTab->currentText();
    EXlsTab->clear();
    for (int s = 0; s < book.sheetCount(); ++s)
        EXlsTab->addItem(book.sheetName(s));
    EXlsTab->setEditText(wanted);
    int sheet = 0;
    for (int s = 0; s < book.sheetCount(); ++s)
        if (book.sheetName(s) == wanted)
            sheet = s;
    if (book.sheetCount() == 0)
        return;
    const int header = HeaderLine();
    const int maximum = MaxLines();
    // Rows count from 0, so a maximum of 300 makes 299 the last row.
    int last = book.lastRow(sheet);
    if (maximum >= 1 && last > maximum - 1)
        last = maximum - 1;
    const int lastColumn = book.lastColumn(sheet);
    QStringList headers;
    for (int c = 0; c <= lastColumn; ++c)
        headers << (header >= 1 ? book.cell(sheet, header - 1, c).displayText().trimmed() : QString());
    CreateColumns(headers);
    vtOriginal->beginUpdate();
    for (int r = 0; r <= last; ++r) {
        // Row r comes after the key record and so becomes record r + 1, which is its line number
        // in the file.
        QVariantHash row{{kLineNumberField, QString::number(r + 1)}};
        for (int c = 0; c <= lastColumn; ++c)
            row.insert(fileField(c), book.cell(sheet, r, c).displayText().trimmed());
        vtOriginal->appendRecord(row);
    }
    vtOriginal->endUpdate();
    m_headerRow = header >= 1 ? header : -1;
}

// Works in two passes: the table is first filled with kTextColumns fields while noting which are
// used, then rebuilt without the empty ones on the right. Text past the last of those fields is
// dropped.
void TFBulkImporter::LoadText()
{
    QFile file(EFilename->text());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        Dialogs::error(Fmt(biText("Err_CannotRead", "Impossible de lire le fichier %s : %s"), EFilename->text(),
                           file.errorString()),
                       this);
        return;
    }
    // Without a byte-order mark a text file is read in the code page of the program's
    // other file readers.
    const QStringList lines = textLines(kest::text::decodeDetectingBom(
        file.readAll(), kest::text::TextCodec::forName(QStringLiteral("ANSI"))));
    file.close();

    // The delimiter is guessed only while the box is empty. The guess is written there, so it also
    // applies to the next file until the box is cleared. The strict comparison lets the earlier
    // candidate win a tie: in a,b;c it is the comma.
    if (EDelim->text().isEmpty() && !lines.isEmpty()) {
        const QChar candidates[] = {u',', u';', u'\t', u':', u'|'};
        QChar best;
        qsizetype most = 0;
        for (const QChar c : candidates) {
            const qsizetype n = lines.first().count(c);
            if (n > most) {
                most = n;
                best = c;
            }
        }
        if (most > 0)
            EDelim->setText(best == u'\t' ? QStringLiteral("$09") : QString(best));
    }
    // Without any delimiter every line is one field.
    const QChar delimiter = delimiterOf(EDelim->text()).value_or(QChar(u'\0'));

    const int header = HeaderLine();
    if (header > lines.size()) {
        Dialogs::error(Fmt(biText("Err_HeaderBeyondEnd",
                                  "La ligne d'en-tête %d est au-delà de la fin du fichier, qui a %d ligne(s)."),
                           header, int(lines.size())),
                       this);
        return;
    }
    const QString headerText = header >= 1 ? lines.at(header - 1) : QString();
    int count = int(lines.size());
    const int maximum = MaxLines();
    if (maximum >= 1 && maximum < count)
        count = maximum;
    const bool unquote = cbUnQuote->isChecked();
    CreateColumns(SplitLine(headerText, delimiter, kTextColumns));
    QList<bool> used(kTextColumns, false);
    vtOriginal->beginUpdate();
    for (int i = 0; i < count; ++i) {
        QString line = lines.at(i);
        // Meant for files that quote whole lines: the outer pair goes before splitting, so that
        // the delimiters between them no longer stand inside quotes. A line made of one lone quote
        // is left alone.
        if (unquote && line.size() > 1 && line.startsWith(kQuote) && line.endsWith(kQuote))
            line = line.mid(1, line.size() - 2);
        const QStringList fields = SplitLine(line, delimiter, kTextColumns);
        QVariantHash row{{kLineNumberField, QString::number(i + 1)}};
        for (int c = 0; c < kTextColumns; ++c)
            if (!fields.at(c).isEmpty()) {
                row.insert(fileField(c), fields.at(c));
                used[c] = true;
            }
        vtOriginal->appendRecord(row);
    }
    vtOriginal->endUpdate();
    // The empty columns on the right go; the first file column always stays.
    int keep = kTextColumns;
    // With text in columns 0 to 5 only, keep falls from 201 to 6. The walk stops at the first used
    // column from the right, so a blank one between filled ones stays.
    while (keep > 1 && !used.at(keep - 1))
        --keep;
    if (keep < kTextColumns) {
        QStringList headers = SplitLine(headerText, delimiter, keep);
        QList<QVariantHash> rows;
        // Starts at 1 because CreateColumns writes record 0 anew. The rows are copied out first,
        // as that call deletes the table holding them.
        for (int r = 1; r < vtOriginal->recordCount(); ++r) {
            QVariantHash row{{kLineNumberField, vtOriginal->value(r, kLineNumberField)}};
            for (int c = 0; c < keep; ++c)
                row.insert(fileField(c), vtOriginal->value(r, fileField(c)));
            rows << row;
        }
        CreateColumns(headers);
        vtOriginal->beginUpdate();
        for (const QVariantHash &row : rows)
            vtOriginal->appendRecord(row);
        vtOriginal->endUpdate();
    }
    m_headerRow = header >= 1 ? header : -1;
}

void TFBulkImporter::bChooseFileClick()
{
    const QString file = Dialogs::openFile(
        ft("dlgOpenFile", "Fichier à importer"), QFileInfo(EFilename->text()).absolutePath(),
        biText("Filter_Files", "Classeurs (*.xls *.xlsx);;Fichiers texte (*.txt *.csv *.asc);;Tous les fichiers (*)"),
        this);
    if (file.isEmpty())
        return;
    EFilename->setText(file);
    LoadPreview();
}

// Works on the keys in record 0, from left to right, giving a repeated one the first free number:
// code, code, empty, empty become code, code1, col, col1. The number is added even after a digit,
// so code, code, code1 ends as code, code1, code11.
void TFBulkImporter::bMakeHeadersUniqueClick()
{
    QSet<QString> given;
    for (int c = 0; c < fileColumnCount(); ++c) {
        QString key = cellText(0, c).trimmed();
        if (key.isEmpty())
            key = QStringLiteral("col");
        if (given.contains(key)) {
            int n = 1;
            while (given.contains(key + QString::number(n)))
                ++n;
            key += QString::number(n);
        }
        given.insert(key);
        setCellText(0, c, key);
    }
}

// ---------------------------------------------------------------- import

QString TFBulkImporter::LineJson(int line) const
{
    // Values go out as strings, so converting numbers and dates is left to the receiver. The names
    // are the keys as they now stand in record 0; equal keys would give two members of the same
    // name unless bMakeHeadersUnique was used before.
    QStringList members;
    for (int c = 0; c < fileColumnCount(); ++c)
        members << QLatin1Char('"') + kest::JsonEscape(cellText(0, c)) + QStringLiteral("\":\"")
                       + kest::JsonEscape(cellText(line, c)) + QLatin1Char('"');
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

// stop gets true when every post has returned and false when start or post threw, so it must cope
// with a start that did not finish.
void TFBulkImporter::bImportClick()
{
    int count = 0;
    try {
        QString tab = EXlsTab->currentText();
        if (tab.isEmpty() && EXlsTab->count() > 0)
            tab = EXlsTab->itemText(0);
        if (m_start)
            m_start(this, EFilename->text(), tab);
        const int first = qMax(0, HeaderLine()) + 1;
        for (int line = first; line <= previewLineCount(); ++line) {
            ++count;
            lStatus->setText(QString::number(count));
            // The window repaints every hundred lines.
            if (count % 100 == 0)
                QApplication::processEvents();
            if (m_post)
                m_post(this, count, LineJson(line));
        }
    } catch (const std::exception &e) {
        try {
            if (m_stop)
                m_stop(this, false);
        } catch (const std::exception &) {
            // The run's own error is the one to tell.
        }
        Dialogs::error(kest::core::ErrorText(e), this);
        return;
    }
    // Kept apart from the try above, so that an error in stop(true) does not lead to a second call
    // with false.
    try {
        if (m_stop)
            m_stop(this, true);
    } catch (const std::exception &e) {
        // The stop rolled the run back: nothing was imported.
        Dialogs::error(kest::core::ErrorText(e), this);
        return;
    }
    Dialogs::message(Fmt(biText("Msg_ImportDone", "Import done, %d line(s)"), count), Dialogs::Icon::Information,
                     {}, this);
}

} // namespace kest::importing
