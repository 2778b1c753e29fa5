// The statements window's export and closing pass: "Exporter", "Clôturer" and
// "Exporter + Clôturer" walk the selected statements of the list, export and
// print each through TraiteDecompte and close it into soldes, where the next
// period's balances start.
//
// The closings of a pass are one transaction on the window's private session
// (ThreadConnection), not on the main connection: the pass lets the window
// process events between statements, and whatever the user saves meanwhile in
// another window goes through the main connection. Had the closings shared
// it, a failing statement would roll that work back with them.
//
// The closings' row locks are held by that transaction while the window
// processes events. A write of the main connection to one of those rows (a
// balance edited in the holder's window, a merge of holders) would wait for
// the pass, which only this thread can resume: the window would hang with no
// deadlock the server could see. While a closing pass runs, the main
// connection's lock_timeout is set so that such a write fails with its error.

#include "statements/DecomptesV10.h"
#include "statements/DecomptesV10_Texts.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "statements/EstimList.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include <optional>
#include <stdexcept>

namespace kest::statements {

using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

using decomptes_texts::ftext;
using decomptes_texts::lt;

// The earlier closing of the same statement for that date goes, and one
// stored without currency too. Currencies compare in upper case, as every
// reader of the balances compares them.
const char *const kDeleteClosing =
    "DELETE FROM soldes WHERE idad=:idad AND idsociete IS NOT DISTINCT FROM :idsoc::integer"
    " AND date_closingperiod=:closedate AND (upper(currency)=upper(:currency::text) OR currency IS NULL)"
    " AND isheritier=:isheritier";

const char *const kInsertClosing =
    "INSERT INTO soldes (idad, idsociete, isheritier, oldbalance, newbalance, postponed_gross_master,"
    " amountrights, amountrights_master, amountcreditsex, laststatementnet, uc_gross, uc_net, uc_grossmaster,"
    " date_closingperiod, date_onstatement, date_min, date_max, date_calculation, statementsubtitle,"
    " statementnumber, currency)"
    " VALUES (:idad, :idsoc::integer, :isheritier, :oldbalance, :newbalance, :postponed_gross_master,"
    " :amountrights, :amountrights_master, :amountcreditsex, :laststatementnet, :uc_gross::numeric,"
    " :uc_net::numeric, :uc_grossmaster::numeric, :closedate, :onstatement, :datemin, :closedate,"
    " :calculation, :subtitle, NULL, :currency)";

/// How long a write of the main connection waits for a row the pass holds.
const char *const kPassLockTimeout = "5s";

/// The main connection's lock_timeout for the life of a closing pass, put
/// back as it was however the pass ends.
class PassLockTimeout
{
public:
    explicit PassLockTimeout(kest::db::PgConnection *cnx) : m_cnx(cnx)
    {
        PgQuery q(cnx);
        q.setSql(QStringLiteral("SELECT current_setting('lock_timeout')"));
        q.open();
        m_previous = q.valueAt(0, 0).toString();
        set(QString::fromLatin1(kPassLockTimeout));
    }
    ~PassLockTimeout()
    {
        try {
            set(m_previous);
        } catch (const std::exception &e) {
            kest::core::DebugError(e);
        }
    }
    PassLockTimeout(const PassLockTimeout &) = delete;
    PassLockTimeout &operator=(const PassLockTimeout &) = delete;

private:
    void set(const QString &value)
    {
        PgQuery q(m_cnx);
        q.setSql(QStringLiteral("SELECT set_config('lock_timeout', :value, false)"));
        q.bind(QStringLiteral("value"), value, kest::db::pgtype::Text);
        q.open();
    }
    kest::db::PgConnection *m_cnx;
    QString m_previous;
};

bool isTrue(const QVariant &v)
{
    return !kest::ui::isNull(v) && v.toBool();
}

/// A four-decimal amount as the exact text the numeric columns take.
QString currencyText(double value)
{
    return QString::number(kest::Currency::fromDouble(value).toDouble(), 'f', 4);
}

} // namespace

// ---------------------------------------------------------------- building

void TFDecomptesV10::buildClosingControls()
{
    // The three buttons sit with "Payer", before the list's print and export.
    bExporter = new QPushButton(cxGridEstim);
    bExporter->setObjectName(QStringLiteral("bExporter"));
    bCloturer = new QPushButton(cxGridEstim);
    bCloturer->setObjectName(QStringLiteral("bCloturer"));
    bExporterCloturer = new QPushButton(cxGridEstim);
    bExporterCloturer->setObjectName(QStringLiteral("bExporterCloturer"));
    for (QObject *child : cxGridEstim->layout()->children()) {
        auto *bar = qobject_cast<QBoxLayout *>(child);
        const int at = bar ? bar->indexOf(bPrintEstim) : -1;
        if (at >= 0) {
            bar->insertWidget(at, bExporterCloturer);
            bar->insertWidget(at, bCloturer);
            bar->insertWidget(at, bExporter);
            break;
        }
    }
    connect(bExporter, &QPushButton::clicked, this, [this] { RunValidationPass(true, false); });
    connect(bCloturer, &QPushButton::clicked, this, [this] { RunValidationPass(false, true); });
    connect(bExporterCloturer, &QPushButton::clicked, this, [this] { RunValidationPass(true, true); });
}

void TFDecomptesV10::retranslateClosing()
{
    bExporter->setText(ftext(QStringLiteral("bExporter"), QStringLiteral("Caption"), QStringLiteral("Exporter")));
    bCloturer->setText(ftext(QStringLiteral("bCloturer"), QStringLiteral("Caption"), QStringLiteral("Clôturer")));
    bExporterCloturer->setText(
        ftext(QStringLiteral("bExporterCloturer"), QStringLiteral("Caption"), QStringLiteral("Exporter + Clôturer")));
    bExporterCloturer->setToolTip(
        ftext(QStringLiteral("bExporterCloturer"), QStringLiteral("Hint"), QStringLiteral("Exporter, imprimer et clôturer")));
}

QString TFDecomptesV10::FileActionLetters() const
{
    QString letters;
    const struct {
        QCheckBox *box;
        QChar letter;
    } boxes[] = {{ckPDF, u'F'},           {ckExportCSV, u'V'},     {ckExportExcel, u'X'},
                 {ckExportExcelCounterpoint, u'x'}, {ckExportMaestro, u'Y'}, {ckExportZePub, u'Z'}};
    for (const auto &b : boxes)
        if (b.box->isChecked())
            letters += b.letter;
    return letters;
}

QString TFDecomptesV10::ExportActionLetters() const
{
    return FileActionLetters() + (ckPrint->isChecked() ? QStringLiteral("P") : QString());
}

void TFDecomptesV10::SetPassLayout(int count)
{
    // The calculating controls, without clearing the journal the pass writes in.
    bCalculer->setVisible(false);
    gCalculating->setVisible(true);
    lCalculationStatus->clear();
    pbcalcul->setRange(0, count);
    pbcalcul->setValue(0);
    pbcalcul->setFormat(QString());
    LockForPass(true);
}

void TFDecomptesV10::SetPassIdleLayout()
{
    LockForPass(false);
    SetIdleLayout();
    pbcalcul->setRange(0, 11);
    pbcalcul->setValue(0);
}

void TFDecomptesV10::LockForPass(bool locked)
{
    // The list goes behind its busy page (and "Payer", the pass buttons and
    // the row buttons with it): its flags must not change under the pass.
    // What the pass reads from the window each statement stays as it was when
    // it started.
    stEstim->setCurrentWidget(locked ? static_cast<QWidget *>(aiEstim) : cxGridEstim);
    stVerifs->setCurrentWidget(locked ? static_cast<QWidget *>(aiVerifs) : cxGridVerifs);
    for (QWidget *w : {static_cast<QWidget *>(vgCalculationOptions), static_cast<QWidget *>(bReload), tsPrintOptions,
                       tsExportOptions, static_cast<QWidget *>(bPayer), static_cast<QWidget *>(bCalculer)})
        w->setEnabled(!locked);
    // The rights detail reads the data module's qbm, which each statement of
    // the pass points at its own holder: its grid and its group creation would
    // show or take another statement's works.
    pcDecomptes->setTabEnabled(pcDecomptes->indexOf(tsDetailDroits), !locked);
}

// ---------------------------------------------------------------- the pass

int TFDecomptesV10::RunValidationPass(bool exporting, bool closing)
{
    if (Validating != 0 || BackgroundTask || !vEstim->model() || !qEstim->isActive())
        return -1;
    // The calculation task holds the private session the closings go on.
    if (CalculationTask) {
        Dialogs::message(lt("Err_PassDuringRun", "Un calcul est en cours : attendez sa fin avant d'exporter ou de clôturer"),
                         Dialogs::Icon::Warning, {}, this);
        return -1;
    }
    // A list that no longer matches the published results would close or
    // export amounts of another computation.
    if (!CheckResultsCurrent())
        return -1;
    // A pass over no ticked row would do nothing without a word: a row
    // highlighted in the list is not a ticked one.
    if (!AnyStatementTicked()) {
        Dialogs::message(NothingTickedText(), Dialogs::Icon::Warning, {}, this);
        return 0;
    }
    // 1. The export folder, for the exporting buttons only; an empty one is no folder.
    if (exporting) {
        const QString folder = EDirRoyal->text();
        if (folder.trimmed().isEmpty() || !QDir(folder).exists()) {
            Dialogs::message(
                kest::Fmt(lt("Err_ExportDirDoesNotExist", "Le répertoire d'export %s n'existe pas/plus"), folder),
                Dialogs::Icon::Warning, {}, this);
            return -1;
        }
    }
    if (closing && !ThreadConnection->isConnected()) {
        try {
            ThreadConnection->connect();
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
            return -1;
        }
    }

    // 2. The journal.
    pcDecomptes->setCurrentWidget(tsJournal);
    StartTime = QDateTime::currentDateTime();
    AppendJournal(QStringLiteral("=== Clôtures/validations ==="));

    m_passPeriod.datemin = qPeriodes->field(QStringLiteral("datemin")).asDate();
    m_passPeriod.datemax = qPeriodes->field(QStringLiteral("datemax")).asDate();
    m_passPeriod.subtitle = qPeriodes->field(QStringLiteral("subtitle_lo")).asString();
    m_passPeriod.onStatement = EDateDecompte->date();

    int handled = 0;
    // Declared before the transaction: put back only once it has ended.
    std::optional<PassLockTimeout> mainLockTimeout;
    std::optional<kest::db::DbTransaction> tx;
    try {
        // 3. One transaction for the closings, on the private session.
        if (closing) {
            mainLockTimeout.emplace(kest::core::DM->PgConnection1);
            tx.emplace(*ThreadConnection);
        }
        PgQuery q(ThreadConnection.get());
        {
            // 4. The bar counts the selected rows of the whole list, filter or not.
            const int rows = mEstim->rowCount();
            int count = 0;
            for (int r = 0; r < rows; ++r)
                if (mEstim->valider(r))
                    ++count;
            SetPassLayout(count);
            // Whatever happens below, the window comes back idle.
            struct Idle {
                TFDecomptesV10 *w;
                ~Idle()
                {
                    w->Validating = 0;
                    w->SetPassIdleLayout();
                    w->lCalculationStatus->clear();
                }
            } idle{this};
            // 5. The letters.
            const QString letters = ExportActionLetters();
            // 6. Each selected row in the order the estimation was read.
            Validating = 1;
            for (int r = 0; r < rows; ++r) {
                QCoreApplication::processEvents();
                if (Validating == 2)
                    break;
                if (!mEstim->valider(r))
                    continue;
                const QString name = EstimValue(r, QStringLiteral("nomad")).toString();
                AppendJournal(kest::Fmt(QStringLiteral("  * %s (%s)"), name,
                                        EstimValue(r, QStringLiteral("devise")).toString()));
                lCalculationStatus->setText(name);
                QCoreApplication::processEvents();
                if (exporting)
                    TraiteDecompteOfRow(r, letters);
                if (closing && !CloseStatement(q, r))
                    AppendJournal(lt("Str_GroupNotClosed", "    Compte de groupe : pas de clôture"));
                pbcalcul->setValue(pbcalcul->value() + 1);
                ++handled;
            }
        }
        // 7. The closings are kept; the list shows them.
        if (tx)
            tx->commit();
        RunEstimation();
        pcDecomptes->setCurrentWidget(tsEstimation);
    } catch (const std::exception &e) {
        // 8. Nothing of the pass stays in soldes; files already written do.
        const QString error = kest::core::ErrorText(e);
        m1->appendPlainText(kest::Fmt(QStringLiteral("%s: %s : %s"), elapsed(QStringLiteral("hh:mm:ss.zzz")),
                                      QStringLiteral("=== Erreur pendant la validation ==="), error));
        if (tx) {
            try {
                tx->rollback();
            } catch (const std::exception &r) {
                kest::core::DebugError(r);
            }
        }
        // The journal is one tab among others: the user is told here too.
        Dialogs::error(kest::Fmt(lt("Err_PassFailed", "%s\n\nAucune clôture de ce passage n'a été enregistrée ; les "
                                                      "fichiers déjà écrits restent dans le répertoire d'export."),
                                 error),
                       this);
        return -1;
    }
    return handled;
}

bool TFDecomptesV10::AnyStatementTicked() const
{
    for (int r = 0; r < mEstim->rowCount(); ++r)
        if (mEstim->valider(r))
            return true;
    return false;
}

QString TFDecomptesV10::NothingTickedText()
{
    return lt("Err_NothingTicked", "Aucun décompte n'est coché : cochez la case de la colonne \"Selected\" des "
                                   "décomptes à traiter (une ligne seulement surlignée n'est pas cochée).");
}

bool TFDecomptesV10::CloseStatement(PgQuery &q, int sourceRow)
{
    auto value = [this, sourceRow](const char *field) { return EstimValue(sourceRow, QString::fromLatin1(field)); };
    // A group account is paid through its members: a balance of its own would
    // carry its gross from period to period for ever.
    if (isTrue(value("isgroup")))
        return false;
    const QString name = value("nomad").toString();
    const QString currency = value("devise").toString().trimmed();
    if (currency.isEmpty()) {
        QString text = kest::Fmt(lt("Err_CloseNoCurrency", "Le décompte de %s n'a pas de devise : il ne peut être clôturé"), name);
        // A list computed without a default currency has none on any row.
        PgQuery cfg(kest::core::DM->PgConnection1);
        cfg.setSql(QStringLiteral("SELECT COALESCE(TRIM(monnaie), '') AS monnaie FROM config ORDER BY idconfig LIMIT 1"));
        cfg.open();
        if (cfg.eof() || cfg.field(QStringLiteral("monnaie")).asString().isEmpty())
            text += lt("Err_NoDefaultCurrency", " (aucune monnaie par défaut n'est choisie : choisissez-la dans la "
                                                "configuration, puis calculez la période à nouveau)");
        throw std::runtime_error(text.toStdString());
    }
    auto required = [&](const char *field) {
        const QVariant v = value(field);
        if (kest::ui::isNull(v))
            throw std::runtime_error(kest::Fmt(lt("Err_CloseNoAmount",
                                                  "Le décompte de %s a un montant vide (%s) : il ne peut être clôturé"),
                                               name, QString::fromLatin1(field))
                                         .toStdString());
        return v.toDouble();
    };
    auto orZero = [&](const char *field) {
        const QVariant v = value(field);
        return kest::ui::isNull(v) ? 0.0 : v.toDouble();
    };

    const double montantdu = required("montantdu");
    const double montantdumaster = required("montantdumaster");
    const double credex = required("credex");
    const double opening = required("openingbalance");
    const double avances = required("avances");
    const QVariant netpayable = value("netpayable");
    const double uc_net = kest::ui::isNull(netpayable) ? 0.0 : opening + avances + netpayable.toDouble();

    // The balance rule: a negative total is always carried over.
    const kest::Currency total = kest::Currency::fromDouble(montantdu) + kest::Currency::fromDouble(montantdumaster);
    double newbalance = montantdu, postponedMaster = montantdumaster, laststatementnet = opening + avances;
    if (total >= kest::Currency() && mEstim->wePay(sourceRow)) {
        newbalance = 0;
        postponedMaster = 0;
        laststatementnet = opening + avances + required("netpayable");
    }

    const QVariant idsoc = value("idsoc");
    const QVariant idsocBound = kest::ui::isNull(idsoc) ? QVariant() : QVariant(idsoc.toInt());
    const bool heir = isTrue(value("isheritier"));

    q.setSql(QString::fromUtf8(kDeleteClosing));
    q.bind(QStringLiteral("idad"), value("idad").toInt());
    q.bind(QStringLiteral("idsoc"), idsocBound, kest::db::pgtype::Int4);
    q.bind(QStringLiteral("closedate"), m_passPeriod.datemax);
    q.bind(QStringLiteral("currency"), currency);
    q.bind(QStringLiteral("isheritier"), heir);
    q.execSql();

    q.setSql(QString::fromUtf8(kInsertClosing));
    q.bind(QStringLiteral("idad"), value("idad").toInt());
    q.bind(QStringLiteral("idsoc"), idsocBound, kest::db::pgtype::Int4);
    q.bind(QStringLiteral("isheritier"), heir);
    const QVariant oldbalance = value("newbalance");
    q.bind(QStringLiteral("oldbalance"), kest::ui::isNull(oldbalance) ? QVariant() : QVariant(oldbalance.toDouble()),
           kest::db::pgtype::Float8);
    q.bind(QStringLiteral("newbalance"), newbalance);
    q.bind(QStringLiteral("postponed_gross_master"), postponedMaster);
    q.bind(QStringLiteral("amountrights"), orZero("droits"));
    q.bind(QStringLiteral("amountrights_master"), orZero("droitsmaster"));
    q.bind(QStringLiteral("amountcreditsex"), credex);
    q.bind(QStringLiteral("laststatementnet"), laststatementnet);
    q.bind(QStringLiteral("uc_gross"), currencyText(montantdu));
    q.bind(QStringLiteral("uc_net"), currencyText(uc_net));
    q.bind(QStringLiteral("uc_grossmaster"), currencyText(montantdumaster));
    q.bind(QStringLiteral("closedate"), m_passPeriod.datemax);
    q.bind(QStringLiteral("onstatement"), m_passPeriod.onStatement);
    q.bind(QStringLiteral("datemin"), m_passPeriod.datemin);
    q.bind(QStringLiteral("calculation"), QDateTime::currentDateTime());
    q.bind(QStringLiteral("subtitle"), m_passPeriod.subtitle);
    q.bind(QStringLiteral("currency"), currency);
    q.execSql();
    return true;
}

} // namespace kest::statements
