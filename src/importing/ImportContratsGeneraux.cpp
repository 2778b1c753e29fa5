/*
 * Reads a file of general contracts into a memory table and turns its rows into agreements in the
 * database, with a window that shows progress and messages. The work has two stages: the engine
 * fills vtCG through ContractsImporterPost, and writeContracts goes to the database only if the
 * engine answers prsOk. The link between them is the set of column names shared by the
 * constructor, DeclareContractsImportFields and the reads in writeContracts. Contract and IPI
 * numbers are compared through ContractNumberKey and IpiKey but stored as the file writes them.
 */
#include "importing/ImportContratsGeneraux.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Utils_UI.h"
#include "importengine/zelImporter.h"
#include "importing/FilterLoading.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

#include <stdexcept>

namespace kest::importing {

using namespace kest::importengine;
using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::Dialogs;
namespace pgtype = kest::db::pgtype;

namespace {

// The French text goes through fromUtf8 because its accented letters take several bytes, which
// Latin-1 would garble; the names are plain ASCII.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ImportContratsGeneraux.") + QLatin1String(name), QString::fromUtf8(french));
}

QString txtUserAbort() { return txt("Msg_UserAbort", "Interruption utilisateur"); }
QString txtHeadersNotFound() { return txt("Msg_HeadersNotFound", "En-têtes non trouvés"); }
QString txtFatalError() { return txt("Msg_FatalError", "Erreur fatale"); }
QString txtNothingImported() { return txt("Msg_NothingImported", "Rien n'a été importé"); }
// Both "not found" texts take the IPI first and the name second, the order in which holderFor
// passes them.
QString txtAssignorNotFound()
{
    return txt("msg_assignoripinotfound", "IPI du cédant (%s) non trouvé, création de l'acteur %s");
}
QString txtAssigneeNotFound()
{
    return txt("msg_assigneeipinotfound", "IPI du cessionnaire (%s) non trouvé, création de l'acteur %s");
}
QString txtDone() { return txt("msg_importtermine", "Import terminé. %d contrat(s) ajouté(s)"); }
QString txtFatalPrefix() { return txt("Err_Fatal", "Erreur fatale : "); }
// ContractsImporterPost fills the placeholders in order: field name, serial of the level, cause. A
// changed text must keep %s, %d, %s in that order.
QString txtPostError() { return txt("Err_Post", "Post: Erreur sur le champ %s ligne %d : %s"); }

QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFImportContratsGeneraux"), component, property, french);
}

/// The society whose general contracts the file lists, and the type those
/// agreements carry.
constexpr int SocietyId = 58;
// The query in writeContracts that loads the known agreements spells 58 and 7 out in its SQL.
// Change these constants and that text together, or agreements would be written under one society
// or type and looked for under another.
constexpr int GeneralContractType = 7;

/// A field that could not be stored: the message is the one the user sees.
class PostError : public std::runtime_error
{
public:
    // toStdString yields UTF-8 and what() gives the same bytes back, so whoever shows the message
    // must decode it as UTF-8 to keep the accents.
    explicit PostError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Converts by the type of the vtCG column, not by the type the engine gave the value. A text
// column takes the text form of whatever arrives. A date column takes a date, or a number handed
// to ImpVariant::date, and throws on the rest; ContractsImporterPost turns that into a PostError
// naming the field.
QVariant toQVariant(const ImpVariant &v, QMetaType::Type columnType)
{
    if (columnType == QMetaType::QString)
        return v.isString() ? v.text() : VariantToText(v);
    if (columnType == QMetaType::QDate) {
        if (v.type() == ImpVariant::Type::Date)
            return v.toDate();
        if (v.isNumeric())
            return ImpVariant::date(v.toDouble()).toDate();
        throw std::invalid_argument("not a date: " + VariantToText(v).toStdString());
    }
    return VariantToText(v);
}

} // namespace

// Blanks go first, since a leading space would stop the zero count at once: " 0070 " is trimmed to
// "0070", i stops at 2 and the key is "70". Zeros at the end stay. A number made of zeros alone
// gives the empty key, as an empty one does.
QString ContractNumberKey(const QString &number)
{
    const QString trimmed = number.trimmed();
    qsizetype i = 0;
    while (i < trimmed.size() && trimmed.at(i) == u'0')
        ++i;
    return trimmed.mid(i);
}

QString IpiKey(const QString &ipi)
{
    QString digits;
    // The test is for the ASCII digits 0 to 9; QChar::isDigit would also let in the digits of
    // other scripts.
    for (const QChar c : ipi)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    // Without this return a text with no digit would be padded to eleven zeros, and blank numbers
    // would match one another as a single holder.
    if (digits.isEmpty())
        return {};
    if (digits.size() < 11)
        digits = QString(11 - digits.size(), u'0') + digits;
    return digits.left(11);
}

// ---------------------------------------------------------------- window

TFImportContratsGeneraux::TFImportContratsGeneraux(QWidget *owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("FImportContratsGeneraux"));
    auto *layout = new QVBoxLayout(this);
    LFileName = new QLabel(this);
    LFileName->setObjectName(QStringLiteral("LFileName"));
    EFileName = new QLineEdit(this);
    EFileName->setObjectName(QStringLiteral("EFileName"));
    LFileName->setBuddy(EFileName);
    QAction *browse = EFileName->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton),
                                           QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("EFileNameButton"));
    connect(browse, &QAction::triggered, this, &TFImportContratsGeneraux::EFileNameButtonClick);
    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setRange(0, 100);
    pb->setValue(0);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    BImport = new QPushButton(this);
    BImport->setObjectName(QStringLiteral("BImport"));
    BCancel = new QPushButton(this);
    BCancel->setObjectName(QStringLiteral("BCancel"));
    layout->addWidget(LFileName);
    layout->addWidget(EFileName);
    layout->addWidget(pb);
    layout->addWidget(Memo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BImport);
    buttons->addWidget(BCancel);
    layout->addLayout(buttons);

    // The names must equal the field names in DeclareContractsImportFields: ContractsImporterPost
    // finds the column by name and passes over a field that has none, so a misspelt name loses its
    // data without a message. The lengths agree in both places too. The window is the table's
    // parent.
    vtCG = new kest::db::MemTable({{QStringLiteral("codecontrat"), QMetaType::QString, 20},
                                   {QStringLiteral("ipicedant"), QMetaType::QString, 15},
                                   {QStringLiteral("nomcedant"), QMetaType::QString, 40},
                                   {QStringLiteral("ipicessionnaire"), QMetaType::QString, 15},
                                   {QStringLiteral("nomcessionnaire"), QMetaType::QString, 40},
                                   {QStringLiteral("datedebut"), QMetaType::QDate, 0}},
                                  this);

    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(this);
    connect(BImport, &QPushButton::clicked, this, &TFImportContratsGeneraux::BImportClick);
    connect(BCancel, &QPushButton::clicked, this, &TFImportContratsGeneraux::BCancelClick);
    retranslate();
    // The same method sets the texts now and is registered to be run again, so it must stay
    // repeatable: it sets captions and creates nothing.
    l10n::registerRetranslate(this, [this] { retranslate(); });
    resize(620, 440);
}

TFImportContratsGeneraux::~TFImportContratsGeneraux() = default;

void TFImportContratsGeneraux::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FImportContratsGeneraux"), QStringLiteral("Caption"),
                      QStringLiteral("Import des contrats généraux")));
    LFileName->setText(ft(QStringLiteral("LFileName"), QStringLiteral("Caption"),
                          QStringLiteral("Sélectionnez le fichier à importer :")));
    BImport->setText(ft(QStringLiteral("BImport"), QStringLiteral("Caption"), QStringLiteral("Importer")));
    BCancel->setText(ft(QStringLiteral("BCancel"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
}

void TFImportContratsGeneraux::closeEvent(QCloseEvent *event)
{
    // Qt looks at this attribute after the close event has been accepted, so setting it here is
    // early enough. The window is destroyed after closing, and a pointer kept elsewhere must not
    // be used any more.
    setAttribute(Qt::WA_DeleteOnClose);
    QWidget::closeEvent(event);
}

void TFImportContratsGeneraux::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes again after a hide; the flag limits centring to the first one and keeps
    // the place the user has moved the window to.
    if (!m_placed) {
        m_placed = true;
        kest::core::CentreWindow(this);
    }
}

void TFImportContratsGeneraux::BCancelClick()
{
    close();
}

void TFImportContratsGeneraux::EFileNameButtonClick()
{
    const QString chosen = Dialogs::openFile(LFileName->text(), QString(), QString(), this);
    // An empty answer from the dialog leaves the path already typed untouched.
    if (!chosen.isEmpty())
        EFileName->setText(chosen);
}

void TFImportContratsGeneraux::log(const QString &line)
{
    Memo->appendPlainText(line);
}

// A contract is a flat record: one level without a parent, a date and five text fields, in which
// leading zeros survive. cglevel is kept as a member because ContractsImporterPost reads its
// Serial for error messages.
void TFImportContratsGeneraux::DeclareContractsImportFields(TImporter &imp)
{
    cglevel = imp.AddLevel(nullptr, QStringLiteral("contratsgeneraux"));
    imp.AddFieldDef(cglevel, QStringLiteral("codecontrat"), iftString, "codecontrat", 20);
    imp.AddFieldDef(cglevel, QStringLiteral("ipicedant"), iftString, "ipicedant", 15);
    imp.AddFieldDef(cglevel, QStringLiteral("nomcedant"), iftString, "nomcedant", 40);
    imp.AddFieldDef(cglevel, QStringLiteral("ipicessionnaire"), iftString, "ipicessionnaire", 15);
    imp.AddFieldDef(cglevel, QStringLiteral("nomcessionnaire"), iftString, "nomcessionnaire", 40);
    imp.AddFieldDef(cglevel, QStringLiteral("datedebut"), iftDate, "datedebut", 0);
}

// Debug lines stop here, including the field-by-field trace ContractsImporterPost sends with
// IsDebug set. currligne is shown one higher, so 0 reads "1: ..."; without a sender the number is
// 0.
void TFImportContratsGeneraux::ContractsImporterLog(TImporter *Sender, const QString &AMessage, bool IsDebug,
                                                    int)
{
    if (IsDebug)
        return;
    const int line = Sender ? Sender->currligne + 1 : 0;
    log(Fmt(QStringLiteral("%d: %s"), line, AMessage));
}

// Turns one zone into one vtCG row. Null and empty values are passed over, so their columns stay
// as appendRecord({}) made them. A value that does not convert stops the method with a PostError.
void TFImportContratsGeneraux::ContractsImporterPost(TImporter *Sender, TImpZone *AZone)
{
    if (!AZone)
        return;
    const int row = vtCG->appendRecord({});
    for (TImpZoneField *zf : AZone->fFields) {
        if (!zf->fFieldDef || zf->fFieldDef->fFieldName.isEmpty() || zf->Value.isNull() || zf->Value.isEmpty())
            continue;
        const QString &name = zf->fFieldDef->fFieldName;
        const int column = vtCG->fieldIndex(name);
        if (column < 0)
            continue;
        try {
            vtCG->setValue(row, name, toQVariant(zf->Value, vtCG->fieldDefs().at(column).type));
        } catch (const std::exception &e) {
            const int serial = cglevel ? cglevel->Serial : 0;
            throw PostError(Fmt(txtPostError(), name, serial, QString::fromUtf8(e.what())));
        }
        ContractsImporterLog(Sender, Fmt(QStringLiteral("  %s: %s"), name, vtCG->value(row, name).toString()),
                             true, 0);
    }
}

// Runs both stages. The fields are declared before the filter is loaded, and the file is named
// before DoImport. The catch blocks all return, so the switch below sees a status that DoImport
// itself gave back.
void TFImportContratsGeneraux::BImportClick()
{
    const QString fileName = EFileName->text().trimmed();
    if (fileName.isEmpty())
        return;
    TImporter imp;
    Memo->clear();
    // Emptied before the engine runs: rows left from an earlier click would be written again along
    // with the new file's.
    vtCG->clear();
    impProcessResultStatus result = prsFatalError;
    try {
        DeclareContractsImportFields(imp);
        LoadFilterShowingErrors(imp, kest::core::ProgramFolder + QStringLiteral("Filters/sacem.lekestcgfilter"),
                                this);
        imp.AddFileName(fileName);
        result = imp.DoImport(
            false, 0,
            [this](TImporter *s, const QString &m, bool d, int i) { ContractsImporterLog(s, m, d, i); }, {},
            [this](TImporter *s, TImpZone *z) { ContractsImporterPost(s, z); });
    } catch (const EFilterFileError &) {
        return; // already told
    } catch (const EImporterException &e) {
        Dialogs::error(e.message(), this);
        return;
    } catch (const std::exception &e) {
        Dialogs::error(kest::core::ErrorText(e), this);
        return;
    }

    // prsOk is the one status that leads to the database; with the others the rows in vtCG stay
    // unwritten.
    switch (result) {
    case prsOk: writeContracts(); break;
    case prsUserAbort: log(txtUserAbort()); break;
    case prsHeadersNotFound: log(txtHeadersNotFound()); break;
    case prsFatalError: log(txtFatalError()); break;
    case prsNothingImported: log(txtNothingImported()); break;
    case prsFileLoadError: log(QString()); break;
    }
}

// Loads the known contracts and IPI holders into memory first, then walks vtCG inside one
// transaction, so matching a row costs a hash lookup and not a query. New holders, codes,
// agreements and parties are kept together or not at all. An exception ends as a line in the memo,
// not in a message box.
void TFImportContratsGeneraux::writeContracts()
{
    kest::db::PgConnection &connection = *DM->PgConnection1;
    int added = 0;
    try {
        // The society's general contracts already known, by number.
        QSet<QString> knownContracts;
        PgQuery contracts(&connection);
        contracts.setSql(QStringLiteral("SELECT idagreement,agreementnumber FROM agreements "
                                        "WHERE idsprd=58 AND idtypecontrat=7"));
        contracts.open();
        for (; !contracts.eof(); contracts.next())
            knownContracts.insert(ContractNumberKey(contracts.field(QStringLiteral("agreementnumber")).asString()));
        contracts.close();

        // The rights holders' IPI codes, by the same key as the file's numbers.
        QHash<QString, int> holderOfIpi;
        PgQuery codes(&connection);
        // The order by idcodead settles who owns an IPI recorded twice, as the first insert stays:
        // with code row 1 for holder 10 and row 2 for holder 22 on the same key, holder 10 is
        // used.
        codes.setSql(QStringLiteral("SELECT idad,code FROM codesad WHERE codetype='IPI' AND idad IS NOT NULL "
                                    "ORDER BY idcodead"));
        codes.open();
        for (; !codes.eof(); codes.next()) {
            const QString key = IpiKey(codes.field(QStringLiteral("code")).asString());
            if (!key.isEmpty() && !holderOfIpi.contains(key))
                holderOfIpi.insert(key, codes.field(QStringLiteral("idad")).asInteger());
        }
        codes.close();

        const int rows = vtCG->recordCount();
        // A range of 0 to 0 would turn QProgressBar into a busy indicator, so an empty table still
        // gets a maximum of 1.
        pb->setRange(0, qMax(1, rows));
        pb->setValue(0);
        kest::db::DbTransaction transaction(connection);

        PgQuery insertHolder(&connection);
        // RETURNING makes this insert yield a row, so it is run with open() and read like a
        // select; the inserts without it go through execSql().
        insertHolder.setSql(QStringLiteral("INSERT INTO ad (nom) VALUES (:nom) RETURNING idad"));
        PgQuery insertCode(&connection);
        insertCode.setSql(QStringLiteral("INSERT INTO codesad (idad,codetype,code) VALUES (:idad,'IPI',:code)"));
        PgQuery insertAgreement(&connection);
        insertAgreement.setSql(QStringLiteral(
            "INSERT INTO agreements (agreementnumber,codeced,nomced,codecess,nomcess,datemin,idsprd,idtypecontrat) "
            "VALUES (:agreementnumber,:codeced,:nomced,:codecess,:nomcess,:datemin,:idsprd,:idtypecontrat) "
            "RETURNING idagreement"));
        PgQuery insertParty(&connection);
        insertParty.setSql(QStringLiteral("INSERT INTO agreementsactors (idagreement,idactor,isassignor) "
                                          "VALUES (:idagreement,:idactor,:isassignor)"));

        auto text = [this](int row, const char *field) {
            return vtCG->value(row, QString::fromLatin1(field)).toString();
        };
        // The holder of an IPI number, created with its code when unknown.
        auto holderFor = [&](const QString &ipi, const QString &name, const QString &notFound) {
            // With an empty key there is nothing to look up, so a party whose IPI holds no digit
            // gets a new holder.
            const QString key = IpiKey(ipi);
            if (!key.isEmpty()) {
                const auto it = holderOfIpi.constFind(key);
                if (it != holderOfIpi.constEnd())
                    return it.value();
            }
            log(Fmt(notFound, ipi, name));
            insertHolder.bind(QStringLiteral("nom"), name, pgtype::Text);
            insertHolder.open();
            const int idad = insertHolder.field(QStringLiteral("idad")).asInteger();
            insertHolder.close();
            insertCode.bind(QStringLiteral("idad"), idad, pgtype::Int4);
            // The code is stored as the file writes it, not as the key. Reading it back passes
            // through IpiKey, so it still matches in a later run.
            insertCode.bind(QStringLiteral("code"), ipi, pgtype::Text);
            insertCode.execSql();
            // Remembering the new holder lets later rows, and the second party of this one, find
            // it instead of creating it twice.
            if (!key.isEmpty())
                holderOfIpi.insert(key, idad);
            return idad;
        };

        for (int row = 0; row < rows; ++row) {
            StepProgressBar(pb, row + 1);
            QApplication::processEvents();
            const QString number = text(row, "codecontrat");
            // A contract already known is skipped whole: no holder is created for it and it is not
            // counted.
            if (knownContracts.contains(ContractNumberKey(number)))
                continue;
            ++added;
            const QString ipiCed = text(row, "ipicedant");
            const QString nomCed = text(row, "nomcedant");
            const QString ipiCess = text(row, "ipicessionnaire");
            const QString nomCess = text(row, "nomcessionnaire");
            const int assignor = holderFor(ipiCed, nomCed, txtAssignorNotFound());
            const int assignee = holderFor(ipiCess, nomCess, txtAssigneeNotFound());

            insertAgreement.bind(QStringLiteral("agreementnumber"), number, pgtype::Text);
            insertAgreement.bind(QStringLiteral("codeced"), ipiCed, pgtype::Text);
            insertAgreement.bind(QStringLiteral("nomced"), nomCed, pgtype::Text);
            insertAgreement.bind(QStringLiteral("codecess"), ipiCess, pgtype::Text);
            insertAgreement.bind(QStringLiteral("nomcess"), nomCess, pgtype::Text);
            insertAgreement.bind(QStringLiteral("datemin"), vtCG->value(row, QStringLiteral("datedebut")),
                                 pgtype::Date);
            insertAgreement.bind(QStringLiteral("idsprd"), SocietyId, pgtype::Int4);
            insertAgreement.bind(QStringLiteral("idtypecontrat"), GeneralContractType, pgtype::Int4);
            insertAgreement.open();
            const int idagreement = insertAgreement.field(QStringLiteral("idagreement")).asInteger();
            insertAgreement.close();

            for (const auto &[idactor, isAssignor] : {std::pair{assignor, true}, std::pair{assignee, false}}) {
                insertParty.bind(QStringLiteral("idagreement"), idagreement, pgtype::Int4);
                insertParty.bind(QStringLiteral("idactor"), idactor, pgtype::Int4);
                insertParty.bind(QStringLiteral("isassignor"), isAssignor, pgtype::Bool);
                insertParty.execSql();
            }
        }
        // The count is logged after the commit, so the success message cannot appear for rows that
        // were rolled back.
        transaction.commit();
        log(Fmt(txtDone(), added));
    } catch (const std::exception &e) {
        // The guard has rolled the whole run back.
        log(txtFatalPrefix() + kest::core::ErrorText(e));
    }
}

} // namespace kest::importing
