// Sending a saved export file to the online platform for the third party's
// recipients: their accounts first, then the upload.

#include "exporting/window/ExportCatalogueV3.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/net/JsonWriter.h"
#include "platform/ui/LookupComboBox.h"
#include "statements/Zumvelo.h"

#include <QPlainTextEdit>
#include <QToolButton>

namespace kest::exporting {

using kest::core::DM;
using kest::db::PgQuery;

namespace {

/// At most this many linked directory entries receive a file.
constexpr int MaxRecipients = 99;
/// The platform's document type of a catalogue export.
constexpr int CatalogueDocType = 11;

} // namespace

void TFExportCatalogueV3::SendToQuenz(int AIdThirdParty, const QString &fileName)
{
    // 1. the third party's realm and actor
    PgQuery tp(DM->PgConnection1);
    tp.setSql(QStringLiteral("SELECT catexp_quenz_idrealm AS idrealm, catexp_quenz_idactor AS idactor, nom "
                             "FROM thirdparty WHERE idthirdparty=:id"));
    tp.bind(QStringLiteral("id"), AIdThirdParty);
    tp.open();
    if (tp.eof() || tp.field(QStringLiteral("idrealm")).isNull() || tp.field(QStringLiteral("idactor")).isNull())
        return;
    const int idrealm = tp.field(QStringLiteral("idrealm")).asInteger();
    const int idactor = tp.field(QStringLiteral("idactor")).asInteger();
    const QString thirdPartyName = tp.field(QStringLiteral("nom")).asString();

    // 2. and 3. the directory entries linked to the actor, as the array's text
    PgQuery links(DM->PgConnection1);
    links.setSql(QStringLiteral(
        "SELECT ARRAY_AGG(idannuaire) AS idanns FROM liensacteursannuaire laa WHERE laa.idacteur=:idacteur"));
    links.bind(QStringLiteral("idacteur"), idactor);
    links.open();
    if (links.eof() || links.field(QStringLiteral("idanns")).isNull())
        return;
    QString linked = links.field(QStringLiteral("idanns")).asString();
    if (linked.startsWith(u'{') && linked.endsWith(u'}'))
        linked = linked.mid(1, linked.size() - 2);

    // 4. an account for each of the first entries
    const QStringList elements = linked.split(u',');
    QStringList recipients;
    auto report = [this, &thirdPartyName](int reportClass, const QString &message) {
        OnExporterReport(nullptr, thirdPartyName, TReportType::rtWarning, reportClass, QStringLiteral("QUENZ"), -1,
                         QString(), -1, QString(), QString(), message);
    };
    for (int i = 0; i < MaxRecipients && i < elements.size(); ++i) {
        if (elements[i].isEmpty())
            break;
        const int idannuaire = kest::StrToIntOrZero(elements[i]);
        DM->OpenRequeteP(QStringLiteral("SELECT fullname, COALESCE(TRIM(email),'') AS email, "
                                        "COALESCE(wantsenglish,FALSE) AS wantsenglish, "
                                        "COALESCE(DisableNotifications,FALSE) AS DisableNotifications "
                                        "FROM annuaire WHERE idannuaire=:id"),
                         {"id"}, {idannuaire});
        PgQuery *q = DM->qAlter;
        // A read that failed (shown) or a link to no entry has nobody to offer.
        if (!q->isActive() || q->eof())
            continue;
        const QString fullname = q->field(QStringLiteral("fullname")).asString();
        const QString email = q->field(QStringLiteral("email")).asString();
        const bool english = q->field(QStringLiteral("wantsenglish")).asBool();
        const bool noNotifications = q->field(QStringLiteral("disablenotifications")).asBool();
        q->close();
        // The platform decides what to do with an entry without address.
        if (email.isEmpty())
            report(5, Fmt(QStringLiteral("%s n'a pas d'adresse email"), fullname));
        int errorCode = 0;
        const bool created =
            kest::statements::ZU_CreateUser(idrealm, idannuaire, fullname, email,
                                            english ? QStringLiteral("en") : QStringLiteral("fr"), noNotifications,
                                            errorCode);
        // Codes 2 and 5: the account is there already.
        if (!created && errorCode != 2 && errorCode != 5) {
            report(6, Fmt(QStringLiteral("Impossible de créer le compte \"%s\" sur Quenz : %s"), fullname,
                          kest::statements::ZuLastError));
            continue;
        }
        recipients << QString::number(idannuaire);
    }
    if (recipients.isEmpty())
        return;

    // 5. the upload for the recipients
    QString title = QStringLiteral("UnknownET");
    if (BSelGrp->isChecked())
        title = cbGroupes->displayText();
    else if (BSelTag->isChecked())
        title = cbTags->displayText();
    else if (BSelOeu->isChecked())
        title = lcbOeu->displayText();
    mLog->appendPlainText(Fmt(QStringLiteral(" > SendToQuenz: file=%s,title=%s,idrealm=%d,idannuaire=%s,idDocType=%d"),
                              fileName, title, idrealm, linked, CatalogueDocType));
    const QByteArray metadata = kest::net::JsonObjectWriter()
                                    .add(QStringLiteral("idrealm"), QString::number(idrealm))
                                    .add(QStringLiteral("idannuaire"), recipients.join(u','))
                                    .add(QStringLiteral("batchid"), QStringLiteral("cat"))
                                    .add(QStringLiteral("iddoctype"), QString::number(CatalogueDocType))
                                    .toUtf8();
    kest::statements::ZU_SendFileByPath(QString::fromUtf8(metadata), fileName);
}

} // namespace kest::exporting
