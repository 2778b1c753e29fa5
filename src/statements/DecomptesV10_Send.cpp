// The statements window's sending to the online platform Quenz: "Envoyer vers
// Quenz" makes sure that every recipient of the selected statements has an
// account in its company's realm, then writes each statement's files through
// TraiteDecompte and uploads them with their metadata document.
//
// The accounts of every row are checked before the first upload: a statement
// whose recipients cannot be reached cancels the whole sending, so that a
// batch never reaches the platform half-delivered because of a setting.
//
// The sending lets the window process events between its steps (for
// "Interrompre"): meanwhile the list, its buttons, the options and the period
// are locked as during a closing pass, since the statements still to send are
// made from the shared results and the window's options.

#include "statements/DecomptesV10.h"
#include "statements/DecomptesV10_Texts.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/net/JsonWriter.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "statements/DM_Zumvelo.h"
#include "statements/EstimList.h"
#include "statements/QuenzOption.h"
#include "statements/Zumvelo.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace kest::statements {

using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

using decomptes_texts::ftext;
using decomptes_texts::lt;

/// At most this many recipients per statement, and files per statement.
constexpr int MaxEntries = 99;
/// The platform's document type of a royalty statement.
constexpr int StatementDocType = 1;

const char *const kRecipient =
    "SELECT fullname, COALESCE(TRIM(email),'') AS email, COALESCE(wantsenglish,FALSE) AS wantsenglish,"
    " COALESCE(DisableNotifications,FALSE) AS DisableNotifications FROM annuaire WHERE idannuaire=:id";

/// The box layout holding a widget, searched from a layout down.
QBoxLayout *boxHolding(QLayout *layout, QWidget *widget)
{
    if (!layout)
        return nullptr;
    if (auto *box = qobject_cast<QBoxLayout *>(layout); box && box->indexOf(widget) >= 0)
        return box;
    for (int i = 0; i < layout->count(); ++i)
        if (QBoxLayout *found = boxHolding(layout->itemAt(i)->layout(), widget))
            return found;
    return nullptr;
}

/// The period a sending delivers, read once when it starts.
struct SendPeriod {
    int idperiode = 0;
    QDate datemin, datemax;
    QString subtitleLo, subtitleEn, subtitleLoShort, subtitleEnShort;
};

QByteArray periodDocument(const SendPeriod &p)
{
    using kest::net::JsonObjectWriter;
    return JsonObjectWriter()
        .add(QStringLiteral("period_start"), p.datemin.toString(QStringLiteral("yyyy-MM-dd")))
        .add(QStringLiteral("period_end"), p.datemax.toString(QStringLiteral("yyyy-MM-dd")))
        .addJson(QStringLiteral("long"), JsonObjectWriter()
                                             .add(QStringLiteral("fr"), p.subtitleLo)
                                             .add(QStringLiteral("en"), p.subtitleEn)
                                             .toUtf8())
        .addJson(QStringLiteral("short"), JsonObjectWriter()
                                              .add(QStringLiteral("fr"), p.subtitleLoShort)
                                              .add(QStringLiteral("en"), p.subtitleEnShort)
                                              .toUtf8())
        .toUtf8();
}

} // namespace

// ---------------------------------------------------------------- building

void TFDecomptesV10::buildSendingControls()
{
    // With the other buttons that act on the selected statements.
    BSendToQuenz = new QPushButton(cxGridEstim);
    BSendToQuenz->setObjectName(QStringLiteral("BSendToQuenz"));
    if (QBoxLayout *bar = boxHolding(cxGridEstim->layout(), bPrintEstim))
        bar->insertWidget(bar->indexOf(bPrintEstim), BSendToQuenz);
    connect(BSendToQuenz, &QPushButton::clicked, this, [this] { BSendToQuenzClick(); });

    liBInterruptQuenz = new QWidget(this);
    liBInterruptQuenz->setObjectName(QStringLiteral("liBInterruptQuenz"));
    auto *item = new QHBoxLayout(liBInterruptQuenz);
    item->setContentsMargins(0, 0, 0, 0);
    BInterruptQuenz = new QPushButton(liBInterruptQuenz);
    BInterruptQuenz->setObjectName(QStringLiteral("BInterruptQuenz"));
    item->addWidget(BInterruptQuenz);
    if (QBoxLayout *tools = boxHolding(layout(), lSendStatus))
        tools->insertWidget(tools->indexOf(lSendStatus) + 1, liBInterruptQuenz);
    liBInterruptQuenz->setVisible(false);
    connect(BInterruptQuenz, &QPushButton::clicked, this, [this] { BInterruptQuenzClick(); });
}

void TFDecomptesV10::retranslateSending()
{
    BSendToQuenz->setText(
        ftext(QStringLiteral("BSendToQuenz"), QStringLiteral("Caption"), QStringLiteral("Envoyer vers Quenz")));
    BInterruptQuenz->setText(
        ftext(QStringLiteral("BInterruptQuenz"), QStringLiteral("Caption"), QStringLiteral("Interrompre")));
}

// ---------------------------------------------------------------- helpers

QString TFDecomptesV10::MakeBatchId(int idperiode, int idrealm, int idad, const QString &currency)
{
    return kest::Fmt(QStringLiteral("p%d/%d/%d/%s"), idperiode, idrealm, idad, currency);
}

void TFDecomptesV10::BInterruptQuenzClick()
{
    InterruptQuenz = true;
}

bool TFDecomptesV10::askDeliveryOption(TFQuenzOption &dialog)
{
    if (askQuenzOption)
        return askQuenzOption(dialog);
    return dialog.execCentred();
}

void TFDecomptesV10::setSendStatus(std::function<QString()> text)
{
    m_sendStatus = std::move(text);
    lSendStatus->setText(m_sendStatus());
}

bool TFDecomptesV10::sendStatus(const QString &text)
{
    m_sendStatus = {};
    lSendStatus->setText(text);
    QCoreApplication::processEvents();
    return !sendingInterrupted();
}

// ---------------------------------------------------------------- accounts

bool TFDecomptesV10::EnsureQuenzAccount(int sourceRow, QString &recipients)
{
    auto value = [this, sourceRow](const char *field) { return EstimValue(sourceRow, QString::fromLatin1(field)); };
    recipients.clear();
    const QString company = value("nomsociete").toString();

    // The company's realm, as the platform's list knows it.
    const QVariant realmValue = value("idrealm");
    if (kest::ui::isNull(realmValue)) {
        AppendJournal(
            kest::Fmt(lt("Err_CompanyNotLinkedToARealm", "La société \"%s\" n'est pas liée à un royaume."), company));
        return false;
    }
    const int idrealm = realmValue.toInt();
    int realmRow = -1;
    const kest::db::MemTable *realms = DMQuenz ? DMQuenz->vtRealms : nullptr;
    for (int i = 0; realms && i < realms->recordCount(); ++i)
        if (realms->value(i, QStringLiteral("idRealm")).toInt() == idrealm) {
            realmRow = i;
            break;
        }
    if (realmRow < 0) {
        AppendJournal(QuenzAvailable ? kest::Fmt(lt("Err_UnknownRealm", "Royaume %d introuvable"), idrealm)
                                     : lt("Err_ConnectionToQuenzFailed", "Connexion avec Quenz impossible"));
        return false;
    }

    // A solo realm delivers to the actor named for it, any other to the holder.
    QString list;
    if (realms->value(realmRow, QStringLiteral("issolo")).toBool()) {
        const QVariant actor = value("idannuaires2");
        list = kest::ui::isNull(actor) ? QString() : actor.toString().trimmed();
        // The list reads "{}" when the company names no actor: nobody would
        // receive the statement, which the realm exists for.
        if (list.isEmpty() || list == QLatin1String("{}")) {
            AppendJournal(kest::Fmt(lt("Str_SoloRealmNoActor", "Vous avez configuré un royaume solo pour la société %s"
                                                              " mais pas l'acteur associé"),
                                    company));
            return false;
        }
    } else {
        const QVariant holder = value("idannuaires");
        list = kest::ui::isNull(holder) ? QString() : holder.toString();
    }
    if (list.startsWith(u'{') && list.endsWith(u'}'))
        list = list.mid(1, list.size() - 2);

    bool result = true;
    for (int i = 1; i <= MaxEntries; ++i) {
        const QString field = kest::GetDelimitedField(list, i, u',');
        if (field.isEmpty())
            break;
        const int idannuaire = kest::StrToIntOrZero(field);
        DM->OpenRequeteP(QString::fromUtf8(kRecipient), {"id"}, {idannuaire});
        PgQuery *q = DM->qAlter;
        // A read that failed was shown; a link to no entry has nobody to offer.
        if (!q->isActive() || q->eof()) {
            AppendJournal(kest::Fmt(lt("Str_EntryNotFound", "Fiche annuaire %d introuvable"), idannuaire));
            result = false;
            continue;
        }
        const QString fullname = q->field(QStringLiteral("fullname")).asString();
        const QString email = q->field(QStringLiteral("email")).asString();
        const bool english = q->field(QStringLiteral("wantsenglish")).asBool();
        const bool noNotifications = q->field(QStringLiteral("disablenotifications")).asBool();
        q->close();
        if (email.contains(u',') || email.contains(u';'))
            AppendJournal(kest::Fmt(
                lt("Err_MultipleEmailAddressesNotAllowed", "Multiple email addresses are not allowed (%s)"), fullname));
        if (email.isEmpty())
            AppendJournal(kest::Fmt(lt("Warn_NoEmailAddressProvided", "%s n'a pas d'adresse email"), fullname));
        // The platform decides what an entry without a usable address gets.
        int errorCode = 0;
        const bool created = ZU_CreateUser(idrealm, idannuaire, fullname, email, ZuMailLanguages[english ? 1 : 0],
                                           noNotifications, errorCode);
        // Codes 2 and 5: the account is there already.
        if (!created && errorCode != 2 && errorCode != 5) {
            AppendJournal(kest::Fmt(
                lt("Err_UnableToCreateQuenzAccount", "Impossible de créer le compte \"%s\" sur Quenz : %s"), fullname,
                ZuLastError));
            result = false;
            continue;
        }
        kest::AppendWithSeparator(recipients, QStringLiteral(","), QString::number(idannuaire));
    }
    return result;
}

// ---------------------------------------------------------------- the sending

void TFDecomptesV10::BSendToQuenzClick()
{
    if (Validating != 0 || !vEstim->model() || !qEstim->isActive())
        return;
    // A calculation replaces the results the statements are made from.
    if (CalculationTask) {
        Dialogs::message(lt("Err_SendDuringRun", "Un calcul est en cours : attendez sa fin avant d'envoyer vers Quenz"),
                         Dialogs::Icon::Warning, {}, this);
        return;
    }
    // Statements of another computation must not reach their recipients.
    if (!CheckResultsCurrent())
        return;

    // The folder the statement files are written to; an empty text is no folder.
    const QString folder = EDirRoyal->text();
    if (folder.trimmed().isEmpty() || !QDir(folder).exists()) {
        Dialogs::message(
            kest::Fmt(lt("Err_ExportDirDoesNotExist", "Le répertoire d'export %s n'existe pas/plus"), folder),
            Dialogs::Icon::Warning, {}, this);
        return;
    }

    // The delivery, asked before anything reaches the platform.
    bool immediateDelivery = false;
    {
        auto dialog = std::make_unique<TFQuenzOption>(this);
        if (!askDeliveryOption(*dialog))
            return;
        immediateDelivery = dialog->immediateDelivery();
    }

    try {
        // The login; a failure was shown by the hook.
        if (!ZuBearerHook || !ZuBearerHook(true))
            return;

        // From here the sending runs.
        SendPeriod period;
        period.idperiode = chosenPeriod();
        period.datemin = qPeriodes->field(QStringLiteral("datemin")).asDate();
        period.datemax = qPeriodes->field(QStringLiteral("datemax")).asDate();
        period.subtitleLo = qPeriodes->field(QStringLiteral("subtitle_lo")).asString();
        period.subtitleEn = qPeriodes->field(QStringLiteral("subtitle_en")).asString();
        period.subtitleLoShort = qPeriodes->field(QStringLiteral("subtitle_lo_short")).asString();
        period.subtitleEnShort = qPeriodes->field(QStringLiteral("subtitle_en_short")).asString();

        InterruptQuenz = false;
        Validating = 1;
        LockForPass(true);
        liBInterruptQuenz->setVisible(true);
        // Whatever happens below, the window comes back idle.
        struct Idle {
            TFDecomptesV10 *w;
            ~Idle()
            {
                w->Validating = 0;
                w->liBInterruptQuenz->setVisible(false);
                w->LockForPass(false);
            }
        } idle{this};
        m1->clear();
        StartTime = QDateTime::currentDateTime();
        if (DMQuenz)
            DMQuenz->RefreshRealmsList();

        auto value = [this](int r, const char *field) { return EstimValue(r, QString::fromLatin1(field)); };
        auto name = [&](int r) { return value(r, "nomad").toString(); };
        const int rows = mEstim->rowCount();

        // Every account first; after a failure the other rows only show their status.
        bool ok = true;
        for (int r = 0; r < rows; ++r) {
            if (!mEstim->valider(r))
                continue;
            if (!sendStatus(kest::Fmt(
                    lt("Msg_QuenzAccountCreationValidation", "Création/validation du compte de %s (%d)"), name(r),
                    value(r, "idad").toInt())))
                return;
            QString recipients;
            if (ok)
                ok = EnsureQuenzAccount(r, recipients);
        }
        // A failed account: nothing is uploaded for anybody.
        if (!ok) {
            setSendStatus([] {
                return lt("Err_ErrorsFoundCreatingAccounts",
                          "Des erreurs ont été rencontrées à la création des comptes, envois annulés");
            });
            AppendJournal(lSendStatus->text());
            pcDecomptes->setCurrentWidget(tsJournal);
            return;
        }

        // The files of each statement, to its recipients; a sending never prints.
        const QString letters = FileActionLetters();
        const QByteArray periodJson = periodDocument(period);
        auto amount = [&](int r, const char *field, bool &missing) {
            const QVariant v = value(r, field);
            missing = missing || kest::ui::isNull(v);
            return kest::ui::isNull(v) ? 0.0 : v.toDouble();
        };

        for (int r = 0; r < rows; ++r) {
            if (!mEstim->valider(r))
                continue;
            const int idad = value(r, "idad").toInt();
            if (!sendStatus(kest::Fmt(lt("Msg_ProcessingAccount", "Traitement de %s (%d)"), name(r), idad)))
                return;
            QString recipients;
            EnsureQuenzAccount(r, recipients);
            const QString files = TraiteDecompteOfRow(r, letters);
            const int idrealm = value(r, "idrealm").toInt();
            const QString currency = value(r, "devise").toString();
            const QString batchId = MakeBatchId(period.idperiode, idrealm, idad, currency);
            if (recipients.isEmpty())
                continue;

            bool noGross = false, noNet = false;
            const double gross = amount(r, "montantdu", noGross);
            double net = amount(r, "openingbalance", noNet) + amount(r, "avances", noNet)
                         + amount(r, "netpayable", noNet);
            if (noNet)
                net = 0;
            const QStringList entries = files.split(QStringLiteral("¶"));
            for (int i = 0; i < MaxEntries && i < entries.size(); ++i) {
                const QString &entry = entries[i];
                if (entry.isEmpty())
                    break;
                const qsizetype at = entry.indexOf(u'¤');
                const QString path = at < 0 ? entry : entry.left(at);
                const QString tag = at < 0 ? QString() : entry.mid(at + 1);
                if (!sendStatus(kest::Fmt(lt("Str_SendingFile", "Traitement de %s (%d), envoi du fichier %s (%s)"),
                                          name(r), idad, path, tag)))
                    return;
                AppendJournal(kest::Format(QStringLiteral("ZU_SendFileMultiple(file=%s[%s],idrealm=%d,idannuaire=%s,"
                                                          "idDocType=%d,Gross=%2.2f,Net=%2.2f,Exists=%s)"),
                                           {path, tag, idrealm, recipients, StatementDocType, gross, net,
                                            QFileInfo::exists(path) ? QStringLiteral("True") : QStringLiteral("False")}));
                const QByteArray metadata = kest::net::JsonObjectWriter()
                                                .add(QStringLiteral("idrealm"), QString::number(idrealm))
                                                .add(QStringLiteral("idannuaire"), recipients)
                                                .add(QStringLiteral("batchid"), batchId + u'/' + tag)
                                                .add(QStringLiteral("iddoctype"), QString::number(StatementDocType))
                                                .add(QStringLiteral("grossamount"), kest::FloatToStr2(gross))
                                                .add(QStringLiteral("netamount"), kest::FloatToStr2(net))
                                                .add(QStringLiteral("currency"), currency)
                                                .add(QStringLiteral("immediatedelivery"), immediateDelivery)
                                                .addJson(QStringLiteral("period"), periodJson)
                                                .toUtf8();
                // Sent whether the file exists or not: the client reports a missing one.
                ZU_SendFileByPath(QString::fromUtf8(metadata), path);
            }
        }

        setSendStatus([] { return lt("Msg_ProcessCompleted", "Traitements terminés"); });
    } catch (const std::exception &e) {
        // Files written and uploads made so far stay.
        kest::core::ShowErrorBox(e, this);
    }
}

} // namespace kest::statements
