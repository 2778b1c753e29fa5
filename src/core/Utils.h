#pragma once

// Small routines used across the program: the settings of table `settings`,
// rounding and check keys, the server's audit switch, running an external
// program and waiting for it, the translation look-up, and version numbers.
// The settings helpers, the audit switch and TranslateToken run on the
// central data module's shared datasets: user-interface thread only.

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace kest::db {
class PgConnection;
}

namespace kest::core {

// ---------------------------------------------------------------- settings
// Tokens are compared without regard to case. Database errors reach the caller.

/// True when a row of settings has that token.
bool SettingExists(const QString &token);
/// The value of the first row with that token; empty when there is none or it is NULL.
QString GetSetting(const QString &token);
/// Updates every row with that token, or inserts one with the token as given.
void SetSetting(const QString &token, const QString &value);
/// SetSetting with "YES" or "NO".
void SetSettingBool(const QString &token, bool value);
/// True when the setting reads "1", "OUI", "YES" or "TRUE" in any case.
bool GetSettingBool(const QString &token);
/// The rule of GetSettingBool on a text.
bool IsTrueSettingText(const QString &text);

// ---------------------------------------------------------------- numbers and codes

/// x rounded to 2 decimals, ties to even.
double RoundTo2(double x);
/// The two-digit key of the modulo-101 check ("01" … "99", "++" for 100 and 101); empty
/// when 2 digits or fewer remain once non-digits and leading zeros are dropped.
QString ComputeCheckKey101(const QString &code);
/// True when the code's last two characters are its ComputeCheckKey101.
bool IsCheckKey101Valid(const QString &code);
/// The text without its leading "0"s.
QString StripLeadingZeros(const QString &s);
/// 0 for NULL (or an unassigned value), else the value as a double.
double VariantToFloatOrZero(const QVariant &v);
/// "YYYYMMDD" as "DD-MM-YYYY"; any other length gives "error : " + s.
QString CompactDateToText(const QString &s);

// ---------------------------------------------------------------- audit switch

/// The server's audit triggers skip their work in this session (myvars.skipaudit).
void SkipAuditOn();
/// They work again.
void SkipAuditOff();
/// The same on a connection of the caller's (an import's own session).
void SkipAuditOn(kest::db::PgConnection &connection);
void SkipAuditOff(kest::db::PgConnection &connection);

// ---------------------------------------------------------------- external programs

/// Exit code reported while the program is still running, and returned when the wait
/// ends because the application is closing.
inline constexpr int StillActiveExitCode = 259;
/// Runs fileName with the parameters (split as a command line, no shell) in directory
/// and blocks the calling thread, without processing window messages, until it ends.
/// Returns its exit code; -1 when it crashed; when it cannot start, shows
/// "Error starting " + fileName and returns -1.
int ShellExecuteAndWait(const QString &fileName, const QString &directory,
                        const QString &parameters);

// ---------------------------------------------------------------- translations

/// The default text of a token: "_Unit_Text" gives "Text"; other tokens are their own.
QString DefaultTokenText(const QString &token);
/// The translation of (language, context, token) in DM->qTranslations (compared exactly);
/// the default text when the row's translation is empty. A missing row is stored with
/// the default text. A failed store shows its message and throws the error again.
QString TranslateToken(const QString &language, const QString &context, const QString &token);

// ---------------------------------------------------------------- versions

/// Splits "12.000.35g" into "12", "000", "35", "g". Shows "Bad version format : %s" and
/// returns false (outputs unchanged) when the text is no version.
bool ParseVersion(const QString &version, QString &major, QString &minor, QString &part3,
                  QString &suffix);
/// ParseVersion without the message.
bool ParseVersionQuietly(const QString &version, QString &major, QString &minor,
                         QString &part3, QString &suffix);
/// True when a is a later version than b (numbers compare as numbers, a part that is no
/// whole number as 0, then the suffixes as case-sensitive text). False when either
/// does not parse (each shows the format message).
bool IsVersionGreater(const QString &a, const QString &b);

// ---------------------------------------------------------------- child windows

/// Where a window owned by the application shows itself: the main window installs
/// its document area (the window becomes a child window there). Without a host (no
/// main window yet, tests) a window shows as a top-level window. An empty function
/// removes the host.
void SetMdiChildHost(std::function<void(QWidget *child)> host);
/// Shows a window owned by the application through the host and remembers it among
/// the application's windows until it is destroyed.
void ShowMdiChild(QWidget *child);
/// The application's windows still alive and not closed, in the order they were shown.
QList<QWidget *> ApplicationWindows();
/// Brings a window to the front (its child window in the document area).
void BringWindowToFront(QWidget *window);
/// Centres a window: its child window in the middle of the document area, or a
/// window of its own in the middle of its screen.
void CentreWindow(QWidget *window);

/// Opens a window class at most once: the first application window that is a
/// FormClass (or derives from it) is brought to the front; when there is none, a new
/// one is constructed with the application as owner and shown. FormClass must be
/// constructible from its owner alone and free itself on close.
template <class FormClass>
void ShowSingleForm()
{
    for (QWidget *window : ApplicationWindows())
        if (dynamic_cast<FormClass *>(window)) {
            BringWindowToFront(window);
            return;
        }
    ShowMdiChild(new FormClass(nullptr));
}

} // namespace kest::core
