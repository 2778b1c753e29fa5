/*
 * Gathers routines that forms and imports lean on: settings, check keys, audit switching, child
 * processes, translations, versions and window handling. The settings helpers and the
 * parameterless audit switch take their query from utilityQuery, so they share DM->qAlter and
 * overwrite whatever it held, while TranslateToken searches and extends the rows loaded in
 * DM->qTranslations. Both need DM to exist first. The window routines share a list of weak
 * pointers: ShowMdiChild fills it, ApplicationWindows filters it, and the host installed by
 * SetMdiChildHost decides where a window appears.
 */
#include "core/Utils.h"

#include "core/DataModule.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <cmath>

namespace kest::core {

using kest::db::PgQuery;

namespace {

namespace txt {
QString badVersion() { return QStringLiteral("Bad version format : %1"); }
QString errorStarting() { return QStringLiteral("Error starting "); }
QString translationStoreFailed()
{
    return QStringLiteral("Erreur pendant l'enregistrement de la traduction de %1:%2:%3 : %4");
}
} // namespace txt

// Hands out the one shared dataset. A caller that is still stepping through DM->qAlter loses its
// rows when a helper built on this sets new SQL, so values must be copied out before such a call.
PgQuery &utilityQuery()
{
    if (!DM)
        throw std::logic_error("Utils: the central data module does not exist");
    return *DM->qAlter;
}

void bindToken(PgQuery &query, const QString &token)
{
    query.bind(QStringLiteral("token"), token, kest::db::pgtype::Text);
}

// The numeric value of a version part: a whole number, else 0.
qint64 partValue(const QString &text)
{
    // The conversion also fails on an empty text and on a number beyond 64 bits, so a missing
    // third part counts as 0 and "12.1" ranks level with "12.1.0".
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

// ---------------------------------------------------------------- settings

bool SettingExists(const QString &token)
{
    PgQuery &q = utilityQuery();
    q.setSql(QStringLiteral("SELECT COUNT(*) cnt FROM settings WHERE LOWER(token)=LOWER(:token)"));
    bindToken(q, token);
    q.open();
    const bool exists = q.field(QStringLiteral("cnt")).asInteger() > 0;
    q.close();
    return exists;
}

QString GetSetting(const QString &token)
{
    PgQuery &q = utilityQuery();
    q.setSql(QStringLiteral(
        "SELECT COALESCE(value,'') AS value FROM settings WHERE LOWER(token)=LOWER(:token)"));
    bindToken(q, token);
    q.open();
    const QString value = q.recordCount() > 0 ? q.field(QStringLiteral("value")).asString() : QString();
    q.close();
    return value;
}

void SetSetting(const QString &token, const QString &value)
{
    PgQuery &q = utilityQuery();
    q.setSql(QStringLiteral("SELECT value FROM settings WHERE LOWER(token)=LOWER(:token)"));
    bindToken(q, token);
    q.open();
    // Existence is judged by the row and not by its value, so a row holding NULL is updated
    // instead of being inserted a second time.
    const bool exists = q.recordCount() > 0;
    q.close();
    if (exists)
        q.setSql(QStringLiteral("UPDATE settings SET value=:value WHERE LOWER(token)=LOWER(:token)"));
    else
        q.setSql(QStringLiteral("INSERT INTO settings (token,value) VALUES (:token,:value)"));
    bindToken(q, token);
    q.bind(QStringLiteral("value"), value, kest::db::pgtype::Text);
    q.execSql();
}

void SetSettingBool(const QString &token, bool value)
{
    SetSetting(token, value ? QStringLiteral("YES") : QStringLiteral("NO"));
}

bool IsTrueSettingText(const QString &text)
{
    // The text is not trimmed, so " YES" reads as false; so does the empty text GetSetting returns
    // for a missing token.
    const QString upper = text.toUpper();
    return upper == u"1" || upper == u"OUI" || upper == u"YES" || upper == u"TRUE";
}

bool GetSettingBool(const QString &token)
{
    return IsTrueSettingText(GetSetting(token));
}

// ---------------------------------------------------------------- numbers and codes

double RoundTo2(double x)
{
    // nearbyint follows the current rounding mode, ties to even by default.
    return std::nearbyint(x * 100.0) / 100.0;
}

QString ComputeCheckKey101(const QString &code)
{
    // Only ASCII digits count, so separators may stand anywhere in the code.
    QString digits;
    for (const QChar c : code)
        if (c >= u'0' && c <= u'9')
            digits += c;
    qsizetype firstNonZero = 0;
    while (firstNonZero < digits.size() && digits.at(firstNonZero) == u'0')
        ++firstNonZero;
    digits = digits.mid(firstNonZero);
    if (digits.size() <= 2)
        return {};
    // The last two digits are the place of the key itself and stay out of the sum.
    const QString base = digits.left(digits.size() - 2);
    qint64 sum = 0;
    // Weights start at 2 on the rightmost digit and grow by one leftwards. For "12345" the base is
    // "123": 3*2 + 2*3 + 1*4 = 16, and 101 - 16 gives the key "85".
    int weight = 2;
    for (qsizetype i = base.size() - 1; i >= 0; --i, ++weight)
        sum += qint64(base.at(i).unicode() - u'0') * weight;
    // The remainder lies in 0..100, so the key lies in 1..101; remainders 0 and 1 give 101 and
    // 100, which do not fit in two digits.
    const int key = 101 - int(sum % 101);
    if (key >= 100)
        return QStringLiteral("++");
    return QStringLiteral("%1").arg(key, 2, 10, QLatin1Char('0'));
}

bool IsCheckKey101Valid(const QString &code)
{
    if (code.size() <= 2)
        return false;
    // When too few digits remain the computed key is empty, which two characters never equal, so
    // such a code is refused.
    return code.right(2) == ComputeCheckKey101(code);
}

QString StripLeadingZeros(const QString &s)
{
    // A text made of zeros alone comes back empty, not as "0".
    qsizetype i = 0;
    while (i < s.size() && s.at(i) == u'0')
        ++i;
    return s.mid(i);
}

double VariantToFloatOrZero(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return 0;
    return v.toDouble();
}

QString CompactDateToText(const QString &s)
{
    // Only the length is checked: "20240315" gives "15-03-2024", but any eight characters are
    // rearranged the same way.
    if (s.size() != 8)
        return QStringLiteral("error : ") + s;
    return s.mid(6, 2) + u'-' + s.mid(4, 2) + u'-' + s.left(4);
}

// ---------------------------------------------------------------- audit switch

void SkipAuditOn()
{
    PgQuery &q = utilityQuery();
    // The last argument, FALSE, makes the value hold for the session and not just the current
    // transaction, so it stays until SkipAuditOff. Calls are not counted: one SkipAuditOff ends
    // any number of SkipAuditOn.
    q.setSql(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',FALSE); "));
    q.execSql();
}

void SkipAuditOff()
{
    PgQuery &q = utilityQuery();
    q.setSql(QStringLiteral("SELECT set_config('myvars.skipaudit','FALSE',FALSE); "));
    q.execSql();
}

void SkipAuditOn(kest::db::PgConnection &connection)
{
    connection.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',FALSE)"));
}

void SkipAuditOff(kest::db::PgConnection &connection)
{
    connection.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','FALSE',FALSE)"));
}

// ---------------------------------------------------------------- external programs

int ShellExecuteAndWait(const QString &fileName, const QString &directory,
                        const QString &parameters)
{
    QProcess process;
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    // The program's output goes straight to this process's own output channels, so nothing has to
    // read it during the wait.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(fileName, QProcess::splitCommand(parameters));
    if (!process.waitForStarted(-1)) {
        kest::ui::Dialogs::error(txt::errorStarting() + fileName);
        return -1;
    }
    // Blocks the caller: no window message is processed until the program ends
    // (or the application closes, which leaves the still-active code).
    while (!process.waitForFinished(5000)) {
        // waitForFinished returns false after five seconds but also when the process is no longer
        // running; without this test the second case would loop until the application closes.
        if (process.state() == QProcess::NotRunning)
            break;
        if (QCoreApplication::closingDown())
            return StillActiveExitCode;
    }
    if (process.exitStatus() == QProcess::CrashExit)
        return -1;
    return process.exitCode();
}

// ---------------------------------------------------------------- translations

QString DefaultTokenText(const QString &token)
{
    // \w also matches underscores and is greedy, so the cut falls at the last underscore it can
    // reach: "_A_B_C" gives "C". It cannot cross a space, so "_A_B c_d" gives "B c_d".
    static const QRegularExpression pattern(QStringLiteral("^_\\w+_(.*)$"));
    const QRegularExpressionMatch m = pattern.match(token);
    return m.hasMatch() ? m.captured(1) : token;
}

QString TranslateToken(const QString &language, const QString &context, const QString &token)
{
    if (!DM)
        throw std::logic_error("TranslateToken: the central data module does not exist");
    PgQuery &t = *DM->qTranslations;
    if (!t.isActive())
        t.open();
    const QString fallback = DefaultTokenText(token);
    const int languageColumn = t.fieldIndex(QStringLiteral("language"));
    const int contextColumn = t.fieldIndex(QStringLiteral("context"));
    const int tokenColumn = t.fieldIndex(QStringLiteral("token"));
    const int translationColumn = t.fieldIndex(QStringLiteral("translation"));
    // The search runs over the rows already loaded, without a query; a row appended below is
    // therefore found by the next call for the same key.
    for (int row = 0; row < t.recordCount(); ++row) {
        if (t.textAt(row, languageColumn) == language && t.textAt(row, contextColumn) == context
            && t.textAt(row, tokenColumn) == token) {
            const QString text = t.textAt(row, translationColumn);
            return text.isEmpty() ? fallback : text;
        }
    }
    try {
        t.append();
        t.setValue(languageColumn, language);
        t.setValue(contextColumn, context);
        t.setValue(tokenColumn, token);
        t.setValue(translationColumn, fallback);
        t.post();
    } catch (const std::exception &e) {
        // append may have failed before the dataset entered insert state, hence the test.
        // Cancelling drops the refused row, which would otherwise stay pending in the shared
        // dataset.
        if (t.state() == kest::db::DatasetState::Insert)
            t.cancel();
        kest::ui::Dialogs::error(
            txt::translationStoreFailed().arg(language, context, token, ErrorText(e)));
        // The original error goes on to the caller, who should not show it again;
        // GenerateMissingTranslations turns it into OperationAborted for that reason.
        throw;
    }
    return fallback;
}

// ---------------------------------------------------------------- versions

bool ParseVersionQuietly(const QString &version, QString &major, QString &minor, QString &part3,
                         QString &suffix)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(.*?))?(\\D*)?$"));
    const QRegularExpressionMatch m = pattern.match(version);
    if (!m.hasMatch())
        return false;
    // Groups that took no part stay empty.
    major = m.captured(1);
    minor = m.captured(2);
    part3 = m.captured(3);
    suffix = m.captured(4);
    return true;
}

bool ParseVersion(const QString &version, QString &major, QString &minor, QString &part3,
                  QString &suffix)
{
    if (ParseVersionQuietly(version, major, minor, part3, suffix))
        return true;
    kest::ui::Dialogs::error(txt::badVersion().arg(version));
    return false;
}

bool IsVersionGreater(const QString &a, const QString &b)
{
    QString majorA, minorA, part3A, suffixA, majorB, minorB, part3B, suffixB;
    // Both texts are parsed before either result is tested, so two bad versions show two messages.
    const bool okA = ParseVersion(a, majorA, minorA, part3A, suffixA);
    const bool okB = ParseVersion(b, majorB, minorB, part3B, suffixB);
    if (!okA || !okB)
        return false;
    const qint64 ma = partValue(majorA), mb = partValue(majorB);
    if (ma != mb)
        return ma > mb;
    const qint64 na = partValue(minorA), nb = partValue(minorB);
    if (na != nb)
        return na > nb;
    const qint64 pa = partValue(part3A), pb = partValue(part3B);
    if (pa != pb)
        return pa > pb;
    // An empty suffix sorts first, so "12.0.35g" is later than "12.0.35"; equal versions give
    // false.
    return QString::compare(suffixA, suffixB, Qt::CaseSensitive) > 0;
}

// ---------------------------------------------------------------- child windows

namespace {

std::function<void(QWidget *)> &mdiChildHost()
{
    static std::function<void(QWidget *)> host;
    return host;
}

// A QPointer turns null when its widget is destroyed, so the list owns nothing and cannot keep a
// dangling address.
QList<QPointer<QWidget>> &applicationWindows()
{
    static QList<QPointer<QWidget>> windows;
    return windows;
}

} // namespace

void SetMdiChildHost(std::function<void(QWidget *child)> host)
{
    mdiChildHost() = std::move(host);
}

void ShowMdiChild(QWidget *child)
{
    if (!child)
        return;
    QList<QPointer<QWidget>> &windows = applicationWindows();
    // Entries of destroyed windows are purged here, which keeps the list from growing. A window
    // shown again keeps its first position.
    windows.removeAll(nullptr);
    if (!windows.contains(child))
        windows.append(child);
    if (mdiChildHost())
        mdiChildHost()(child);
    else
        child->show();
}

QList<QWidget *> ApplicationWindows()
{
    // The result holds plain pointers, good only while the windows live: use it at once and do not
    // store it.
    QList<QWidget *> out;
    // A closed window waits for its deletion hidden: it no longer counts.
    for (const QPointer<QWidget> &w : std::as_const(applicationWindows()))
        if (w && !w->isHidden())
            out.append(w.data());
    return out;
}

void BringWindowToFront(QWidget *window)
{
    if (!window)
        return;
    // A widget placed in an MDI area has its QMdiSubWindow as parent; the area must activate that
    // frame, since raising the inner widget would not move it.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(window->parentWidget())) {
        if (QMdiArea *area = sub->mdiArea())
            area->setActiveSubWindow(sub);
        sub->raise();
        return;
    }
    window->raise();
    window->activateWindow();
}

void CentreWindow(QWidget *window)
{
    if (!window)
        return;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(window->parentWidget())) {
        if (QMdiArea *area = sub->mdiArea()) {
            const QRect room = area->viewport()->rect();
            // The lower bound of 0 keeps the top left corner reachable when the child is larger
            // than the area: 800 wide against 1000 gives -100, so 0.
            sub->move(qMax(0, (room.width() - sub->width()) / 2), qMax(0, (room.height() - sub->height()) / 2));
        }
        return;
    }
    if (window->isWindow())
        if (QScreen *screen = window->screen()) {
            // The frame includes the title bar and borders, and move places a top-level window by
            // its frame, so the whole window is centred in the screen space left free by task
            // bars.
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
}

} // namespace kest::core
