/*
 * Checks the work codes of a workbook's first sheet against the database and reports those that
 * aren't found; it runs a SELECT and writes nothing. One click drives the whole run: open the
 * workbook, locate the expected headings in row 0, then look up the code of each following row.
 * Misses go to the memo as they occur and the totals come last. A missing name, an unreadable
 * file, an absent column or a database error ends the run with a dialog instead.
 */
#include "importing/INumericaImport.h"

#include "core/DataModule.h"
#include "core/Utils_UI.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <vector>

namespace kest::importing {

using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

QString txt(const char *name, const char *french)
{
    // The French text is decoded as UTF-8 because it holds accented letters; the names are plain
    // ASCII, so Latin-1 is enough for them.
    return LangText(QStringLiteral("@INumericaImport.") + QLatin1String(name), QString::fromUtf8(french));
}

QString txtNoFileName() { return txt("Err_NoFileName", "Vous devez indiquer un nom de fichier"); }
QString txtReadError() { return txt("Err_Read", "Erreur de lecture : "); }
QString txtMissingColumn() { return txt("Err_MissingColumn", "%s : il manque la colonne %s"); }
QString txtNotFound() { return txt("Msg_CocvNotFound", "CoCv %s : introuvable"); }
QString txtCounts() { return txt("Msg_Counts", "ok: %d, non trouvés: %d"); }

QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFINumericaImport"), component, property, french);
}

// Zero-based and tied to the order of ExpectedTitles(): "Alb Titre" is 0, "SocGes Code" is 5.
// Adding or moving a title before it means changing this value too, or another column would be
// read as the code.
constexpr int SocGesCodeTitle = 5; // index of "SocGes Code" among the titles

} // namespace

const QStringList &TFINumericaImport::ExpectedTitles()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. These are headings to match in the file, not interface texts, hence no translation.
    static const QStringList titles{
        QStringLiteral("Alb Titre"), QStringLiteral("Alb Ref"),     QStringLiteral("Date Fixation"),
        QStringLiteral("Titre"),     QStringLiteral("ISRC Code"),   QStringLiteral("SocGes Code"),
        QStringLiteral("Duree"),     QStringLiteral("Piste"),       QStringLiteral("Label")};
    return titles;
}

TFINumericaImport::TFINumericaImport(QWidget *owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("FINumericaImport"));
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    EFileName = new QLineEdit(this);
    EFileName->setObjectName(QStringLiteral("EFileName"));
    Label1->setBuddy(EFileName);
    QAction *browse = EFileName->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton),
                                           QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("EFileNameButton"));
    connect(browse, &QAction::triggered, this, &TFINumericaImport::EFileNameButtonClick);
    BImport = new QPushButton(this);
    BImport->setObjectName(QStringLiteral("BImport"));
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setRange(0, 100);
    pb->setValue(0);
    layout->addWidget(Label1);
    layout->addWidget(EFileName);
    layout->addWidget(BImport, 0, Qt::AlignRight);
    layout->addWidget(Memo, 1);
    layout->addWidget(pb);
    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(this);
    connect(BImport, &QPushButton::clicked, this, &TFINumericaImport::BImportClick);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    resize(560, 400);
}

TFINumericaImport::~TFINumericaImport() = default;

void TFINumericaImport::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FINumericaImport"), QStringLiteral("Caption"),
                      QStringLiteral("Import des données iNumerica")));
    Label1->setText(ft(QStringLiteral("Label1"), QStringLiteral("Caption"), QStringLiteral("Fichier à importer")));
    BImport->setText(ft(QStringLiteral("BImport"), QStringLiteral("Caption"), QStringLiteral("Importer")));
}

void TFINumericaImport::closeEvent(QCloseEvent *event)
{
    // Like every child window, it frees itself once closed.
    setAttribute(Qt::WA_DeleteOnClose);
    QWidget::closeEvent(event);
}

void TFINumericaImport::EFileNameButtonClick()
{
    const QString chosen = Dialogs::openFile(
        ft(QStringLiteral("OpenDialog1"), QStringLiteral("Title"), QStringLiteral("Fichier à importer")), QString(),
        QStringLiteral("Fichiers Excel (*.xls *.xlsx);;Tous les fichiers (*)"), this);
    if (!chosen.isEmpty())
        EFileName->setText(chosen);
}

void TFINumericaImport::BImportClick()
{
    const QString fileName = EFileName->text().trimmed();
    if (fileName.isEmpty()) {
        Dialogs::error(txtNoFileName(), this);
        return;
    }
    kest::sheet::WorkbookReader::OpenResult opened = kest::sheet::WorkbookReader::open(fileName);
    if (!opened) {
        Dialogs::error(txtReadError() + opened.error, this);
        return;
    }
    // A reference into opened, which must therefore live as long as the rows are being read.
    const kest::sheet::WorkbookReader &book = *opened.workbook;

    const QStringList &titles = ExpectedTitles();
    // One slot per expected title, in the same order; -1 means not found yet.
    std::vector<int> columnOf(size_t(titles.size()), -1);
    for (int column = 0; column <= book.lastColumn(0); ++column) {
        const QString text = book.cell(0, 0, column).displayText();
        // The match is exact, including case and spaces, and the leftmost column wins: with
        // "Titre" in columns 3 and 7, its slot keeps 3. Column order in the file is free.
        for (qsizetype t = 0; t < titles.size(); ++t)
            if (columnOf[size_t(t)] < 0 && text == titles.at(t))
                columnOf[size_t(t)] = column;
    }
    // Every title is required, even though the lookup below reads just the code column. The first
    // one missing, in list order, is named and stops the import before any query.
    for (qsizetype t = 0; t < titles.size(); ++t)
        if (columnOf[size_t(t)] < 0) {
            Dialogs::error(Fmt(txtMissingColumn(), fileName, titles.at(t)), this);
            return;
        }

    const int codeColumn = columnOf[SocGesCodeTitle];
    const int last = book.lastRow(0);
    // Row 0 holds the headings, so the last row index is also the number of rows to go through.
    // The minimum of 1 matters for a sheet with headings alone: a range of 0 to 0 would turn the
    // bar into a busy indicator.
    pb->setRange(0, qMax(1, last));
    pb->setValue(0);
    int found = 0;
    int notFound = 0;
    try {
        PgQuery q(DM->PgConnection1);
        // The statement is set once; each row only binds a new code and reopens it.
        q.setSql(QStringLiteral("SELECT idoeu FROM codesoeuvres WHERE codetype='CoCv' AND code=:cocv"));
        QString previous;
        for (int row = 1; row <= last; ++row) {
            StepProgressBar(pb, row);
            // The loop runs in the interface thread, so pending events are handled here to let the
            // bar and the memo repaint.
            QApplication::processEvents();
            const QString code = book.cell(0, row, codeColumn).displayText().trimmed();
            // Only repeats in a row are skipped, and blanks don't break a run. The codes A, A,
            // blank, A, B, A give three lookups (A, B, A), so the totals count runs of equal codes
            // rather than rows or distinct codes.
            if (code.isEmpty() || code == previous)
                continue;
            q.bind(QStringLiteral("cocv"), code, kest::db::pgtype::Text);
            q.open();
            // One row is enough: a code shared by several works still counts once as found.
            if (q.eof()) {
                Memo->appendPlainText(Fmt(txtNotFound(), code));
                ++notFound;
            } else {
                ++found;
            }
            q.close();
            previous = code;
        }
    } catch (const std::exception &e) {
        // Memo lines already written for earlier rows remain, but the totals line is not added.
        Dialogs::error(kest::core::ErrorText(e), this);
        return;
    }
    Memo->appendPlainText(Fmt(txtCounts(), found, notFound));
}

} // namespace kest::importing
