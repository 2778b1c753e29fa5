/*
 * Fills the headings table rubriques from the first sheet of an Excel workbook, through a small
 * window holding a file name and an import button. The button's handler checks the path, runs
 * importHeadings under a wait cursor, then reports the outcome and closes the window.
 * importHeadings loads the known headings into a hash by numeric code, then walks the rows: a
 * known heading only has its empty texts filled, and a new one is inserted if its code is in the
 * accepted range. The hash is updated along with the writes, so later rows of the same file see
 * what earlier ones did.
 */
#include "importing/ImportCodesRubriques.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace kest::importing {

using kest::core::DM;
using kest::db::PgQuery;
using kest::sheet::CellType;
using kest::ui::Dialogs;
namespace pgtype = kest::db::pgtype;

namespace {

// Message keys are built from the prefix and the name, for example
// "@ImportCodesRubriques.Msg_ImportDone".
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ImportCodesRubriques.") + QLatin1String(name), QString::fromUtf8(french));
}

QString txtDone() { return txt("Msg_ImportDone", "Import terminé"); }
// The %s receives the refused codes, joined with commas by BImportClick.
QString txtTooLong() { return txt("Msg_CodesTooLong", "Codes de plus de 4 chiffres non importés : %s"); }

QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFImportCodesRubriques"), component, property, french);
}

/// New headings are only made from the society's own range of codes.
constexpr qint64 FirstNewCode = 1000;
/// The text form of a code is the heading's key, of 4 characters.
constexpr int KeyWidth = 4;

// What is held of a rubriques row. The numeric code is the hash key, while scode is kept because
// the UPDATE finds its row by it.
struct Heading {
    QString scode;
    QString nom;
    QString descr;
};

} // namespace

TFImportCodesRubriques::TFImportCodesRubriques(QWidget *owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("FImportCodesRubriques"));
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    EFileName = new QLineEdit(this);
    EFileName->setObjectName(QStringLiteral("EFileName"));
    Label1->setBuddy(EFileName);
    QAction *browse = EFileName->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton),
                                           QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("EFileNameButton"));
    connect(browse, &QAction::triggered, this, &TFImportCodesRubriques::EFileNamePropertiesButtonClick);
    BImport = new QPushButton(this);
    BImport->setObjectName(QStringLiteral("BImport"));
    layout->addWidget(Label1);
    layout->addWidget(EFileName);
    layout->addWidget(BImport, 0, Qt::AlignRight);
    layout->addStretch();
    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(this);
    connect(BImport, &QPushButton::clicked, this, &TFImportCodesRubriques::BImportClick);
    // The widgets are created without text, so this first call gives them their captions; the
    // registered callback runs the same function again later.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    resize(480, 130);
}

TFImportCodesRubriques::~TFImportCodesRubriques() = default;

void TFImportCodesRubriques::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FImportCodesRubriques"), QStringLiteral("Caption"),
                      QStringLiteral("Import des codes rubriques SACEM")));
    Label1->setText(ft(QStringLiteral("Label1"), QStringLiteral("Caption"),
                       QStringLiteral("Fichier Excel reçu de la SACEM")));
    BImport->setText(ft(QStringLiteral("BImport"), QStringLiteral("Caption"), QStringLiteral("Importer")));
}

void TFImportCodesRubriques::closeEvent(QCloseEvent *event)
{
    // Qt tests this attribute after the close event has been handled, so setting it here is early
    // enough for the window to be deleted once it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    QWidget::closeEvent(event);
}

void TFImportCodesRubriques::EFileNamePropertiesButtonClick()
{
    const QString chosen = Dialogs::openFile(Label1->text(), QString(),
                                             QStringLiteral("Fichiers Excel (*.xls);;Tous les fichiers (*)"), this);
    // A cancelled dialog gives an empty name, and the path already typed is then kept.
    if (!chosen.isEmpty())
        EFileName->setText(chosen);
}

void TFImportCodesRubriques::BImportClick()
{
    const QString fileName = EFileName->text().trimmed();
    // With an empty path, or one that is not an existing file, nothing happens and the window
    // stays open for another choice.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return;
    QString closing;
    QString error;
    {
        // The inner block ends the wait cursor's life before a message box opens.
        kest::ui::WaitCursor wait;
        try {
            const QStringList tooLong = importHeadings(fileName);
            closing = txtDone();
            if (!tooLong.isEmpty())
                closing += QStringLiteral("\r\n") + Fmt(txtTooLong(), tooLong.join(QStringLiteral(", ")));
        } catch (const std::exception &e) {
            // The text is only stored here and shown after the block; an empty error is what marks
            // success below.
            error = kest::core::ErrorText(e);
        }
    }
    if (error.isEmpty())
        Dialogs::information(closing, this);
    else
        Dialogs::error(error, this);
    // Reached after success and failure alike, so another attempt needs a new window.
    close();
}

// Returns the new codes refused for their length, in sheet order; a failure leaves by exception.
// The workbook is opened before the transaction starts, so an unreadable file ends the import
// before any write.
QStringList TFImportCodesRubriques::importHeadings(const QString &fileName)
{
    kest::db::PgConnection &connection = *DM->PgConnection1;
    QHash<qint64, Heading> headings;
    PgQuery q(&connection);
    q.setSql(QStringLiteral("SELECT scode,code,nom,descr FROM rubriques"));
    q.open();
    for (; !q.eof(); q.next())
        if (!q.field(QStringLiteral("code")).isNull())
            headings.insert(q.field(QStringLiteral("code")).asInt64(),
                            {q.field(QStringLiteral("scode")).asString(), q.field(QStringLiteral("nom")).asString(),
                             q.field(QStringLiteral("descr")).asString()});
    q.close();

    kest::sheet::WorkbookReader::OpenResult opened = kest::sheet::WorkbookReader::open(fileName);
    if (!opened)
        throw std::runtime_error(opened.error.toStdString());
    const kest::sheet::WorkbookReader &book = *opened.workbook;

    PgQuery update(&connection);
    update.setSql(QStringLiteral("UPDATE rubriques SET nom=:nom,descr=:descr WHERE scode=:scode"));
    PgQuery insert(&connection);
    insert.setSql(QStringLiteral("INSERT INTO rubriques (code,scode,nom,descr) VALUES (:code,:scode,:nom,:descr)"));

    // One transaction: a row the database refuses leaves every heading as it was.
    kest::db::DbTransaction tx(connection);
    QStringList tooLong;
    const int first = book.firstRow(0);
    const int last = book.lastRow(0);
    // The first used row is passed over as the header, and a negative first row means that no row
    // is read.
    for (int row = first + 1; first >= 0 && row <= last; ++row) {
        const kest::sheet::Cell codeCell = book.cell(0, row, 0);
        const kest::sheet::Cell labelCell = book.cell(0, row, 1);
        // A formula counts as a code when its result is a number. Digits stored as text do not,
        // and the label must be a plain text cell.
        const bool isNumber = codeCell.type == CellType::Number
                              || (codeCell.type == CellType::Formula && codeCell.resultType == CellType::Number);
        if (!isNumber || labelCell.type != CellType::Text)
            continue;
        const double whole = std::trunc(codeCell.number);
        // Rejects NaN and infinity, and keeps the value within 32 bits so that both the cast to
        // qint64 and the later int(code) are well defined. The fraction is already dropped: 1234.9
        // becomes 1234.
        if (!std::isfinite(whole) || std::fabs(whole) > 2147483647.0)
            continue;
        const qint64 code = qint64(whole);
        const QString label = labelCell.text;

        // Known codes are looked up before the range and length tests, so an existing heading
        // below 1000 or above 9999 can still be completed.
        const auto known = code > 0 ? headings.find(code) : headings.end();
        if (known != headings.end()) {
            Heading &h = known.value();
            // Existing texts are never overwritten. With nom "A", an empty descr and the label
            // "B", the row ends as "A" and "B"; with both filled it is left alone.
            if (!h.nom.isEmpty() && !h.descr.isEmpty())
                continue;
            if (h.nom.isEmpty())
                h.nom = label;
            if (h.descr.isEmpty())
                h.descr = label;
            update.bind(QStringLiteral("nom"), h.nom, pgtype::Text);
            update.bind(QStringLiteral("descr"), h.descr, pgtype::Text);
            update.bind(QStringLiteral("scode"), h.scode, pgtype::Text);
            update.execSql();
            continue;
        }
        if (code < FirstNewCode)
            continue;
        const QString scode = QString::number(code);
        // After the lower bound, 1000 to 9999 pass; 10000 has five characters and is reported
        // instead of being cut to fit the key.
        if (scode.size() > KeyWidth) {
            tooLong.append(scode);
            continue;
        }
        insert.bind(QStringLiteral("code"), int(code), pgtype::Int4);
        insert.bind(QStringLiteral("scode"), scode, pgtype::Text);
        insert.bind(QStringLiteral("nom"), label, pgtype::Text);
        insert.bind(QStringLiteral("descr"), label, pgtype::Text);
        insert.execSql();
        // Keeps a code repeated further down the sheet from being inserted twice: it is now found
        // as known.
        headings.insert(code, {scode, label, label});
    }
    tx.commit();
    return tooLong;
}

} // namespace kest::importing
