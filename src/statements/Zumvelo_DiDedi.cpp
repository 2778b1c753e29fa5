/*
 * Logs in to the web API with the e-mail and password stored in the settings under the current
 * database user. SetQuenzBearerFromSettings first applies host and port overrides, then hands the
 * credentials to GetBearer. InitZumveloDiDediUnit installs it as ZuBearerHook, through which other
 * code can ask for a login.
 */
#include "statements/Zumvelo_DiDedi.h"

#include "core/DataModule.h"
#include "core/StoredPasswordCipher.h"
#include "core/Utils.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "statements/Zumvelo.h"

#include <exception>

namespace kest::statements {

namespace {

QString txtBearerImpossible()
{
    return LangText(QStringLiteral("@Zumvelo_DiDedi.Err_BearerImpossible"),
                    QStringLiteral("Définition du bearer Quenz impossible: %s"));
}

QString txtCheckCredentials()
{
    return LangText(QStringLiteral("@Zumvelo_DiDedi.Msg_CheckCredentials"),
                    QStringLiteral("Avez-vous défini votre email + mot de passe dans la configuration / APIs ?"));
}

/// A host given on the command line carries no scheme (the switch is cut at
/// its first colon): the client speaks HTTPS only.
QString baseOfHost(const QString &host)
{
    return host.contains(QLatin1String("://")) ? host : QStringLiteral("https://") + host;
}

} // namespace

QString ZumveloSettingToken(const QString &suffix)
{
    // For the database user u1 and the suffix ".email" the key is "u1.ZumveloAPI.email".
    return QStringLiteral("%1.%2").arg(kest::core::DbUser, QStringLiteral("ZumveloAPI")) + suffix;
}

bool SetQuenzBearerFromSettings(bool ShowErrors)
{
    using namespace kest::core;
    // The overrides must come before GetBearer, which builds its address from these globals. An
    // empty host or a port of 0 keeps the value already there.
    if (!ApiV0Host.isEmpty())
        ZuV0Url = baseOfHost(ApiV0Host);
    if (ApiV0Port > 0)
        ZuV0Port = ApiV0Port;
    if (!ApiV1Host.isEmpty())
        ZuV1Url = baseOfHost(ApiV1Host);
    if (ApiV1Port > 0)
        ZuV1Port = ApiV1Port;

    try {
        const QString email = GetSetting(ZumveloSettingToken(QStringLiteral(".email")));
        const QString stored = GetSetting(ZumveloSettingToken(QStringLiteral(".password")));
        // Nothing stored is no password, not a text that fails to decipher.
        const QString password = stored.isEmpty() ? QString() : DecryptStoredPassword(stored);
        if (GetBearer(email, password))
            return true;
        if (ShowErrors)
            ShowMessage(Fmt(txtBearerImpossible(), ZuLastError));
        return false;
    } catch (const std::exception &e) {
        // Exceptions derived from std::exception end here as false, so the caller tests only the
        // result.
        if (ShowErrors)
            ShowMessage(ErrorText(e) + QStringLiteral("\r\n") + txtCheckCredentials());
        return false;
    }
}

void InitZumveloDiDediUnit()
{
    ZuBearerHook = SetQuenzBearerFromSettings;
}

} // namespace kest::statements
