/*
 * Asks the update server which version is newest, shows the answer beside the running version and
 * the connected database, and on request downloads the installer and opens it. latestVersionUrl
 * builds the address, httpGet sends it, and CheckLatestVersion returns one line of tab-separated
 * fields: the version, then the installer's file name. The main window reads the first field at
 * start, as FormCreate does here. BUpgradeClick asks again, reduces the second field with
 * plainInstallerFileName, and ends the program once the desktop has accepted the file.
 */
#include "app/About.h"

#include "app/Main.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgConnection.h"
#include "platform/net/HttpsClient.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ProgressWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

using namespace kest::core;
using kest::ui::Dialogs;

namespace kest::app {

namespace {

// One limit for the short version check and for the installer's download, since both go through
// httpGet.
constexpr int RequestTimeoutMs = kest::net::DefaultTimeoutMs;
constexpr int MaxRedirects = 5;

// ---------------------------------------------------------------- texts

QString txtLookingForUpdate() { return LangText(QStringLiteral("@About.Msg_LookingForUpdate"), QStringLiteral("Recherche de mise à jour...")); }
// The texts are functions and not constants, so that the wording is looked up at the moment of use
// and follows a change of language made while the program runs.
QString txtSearchingNewVersion() { return LangText(QStringLiteral("@About.Msg_SearchingNewVersion"), QStringLiteral("Recherche de nouvelle version...")); }
QString txtUpdateInfoUnavailable() { return LangText(QStringLiteral("@About.str_UpdateInfoUnavailable"), QStringLiteral("Information de nouvelle version indisponible : %s")); }
QString txtDownloading() { return LangText(QStringLiteral("@About.Msg_DownloadingNewVersion"), QStringLiteral("Téléchargement de la nouvelle version...")); }
// The placeholder is written %d, but callers hand Fmt the number already turned into text by
// QString::number.
QString txtBytesReceived() { return LangText(QStringLiteral("@About.Msg_BytesReceived"), QStringLiteral("%d octet(s) reçu(s)")); }
QString txtErrHttp() { return LangText(QStringLiteral("@About.Err_Http"), QStringLiteral("Erreur : %d %s")); }
QString txtAlreadyLatest() { return LangText(QStringLiteral("@About.str_AlreadyUsingLatestVersion"), QStringLiteral("Vous utilisez déjà la version la plus récente")); }
QString txtDownloadComplete() { return LangText(QStringLiteral("@About.ask_DownloadComplete"), QStringLiteral("Téléchargement terminé. Mettre à jour ?")); }
QString txtUnknownLatest() { return LangText(QStringLiteral("@About.Msg_UnknownLatestVersion"), QStringLiteral("Inconnue")); }
QString txtBadInstallerName() { return LangText(QStringLiteral("@About.Err_BadInstallerName"), QStringLiteral("Nom de fichier d'installation invalide : %s")); }
QString txtCannotOpen() { return LangText(QStringLiteral("@About.Err_CannotOpenFile"), QStringLiteral("Impossible d'ouvrir %s")); }
QString txtCannotCreateFile() { return LangText(QStringLiteral("@About.Err_CannotCreateFile"), QStringLiteral("Impossible de créer le fichier %s : %s")); }

QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFAbout"), component, property, french);
}


// ---------------------------------------------------------------- values of the request

QString clientCode()
{
    // White space is removed anywhere in the code, not just at the ends: "AB 12" becomes "AB12". A
    // setting that is missing or blank gives "NoClient", so the client parameter of the request
    // has a value.
    QString code = InstallationSetting(QStringLiteral("ClientCode"));
    code.remove(QRegularExpression(QStringLiteral("\\s")));
    return code.isEmpty() ? QStringLiteral("NoClient") : code;
}

QString systemVersionText()
{
    // The system's name is sent without spaces, for example "Windows 11" as "Windows11".
    return QSysInfo::prettyProductName().remove(u' ');
}

/// Closes the progress window whatever way the request ends.
class ProgressGuard
{
public:
    // The window opens with the guard and closes in its destructor, so CheckLatestVersion can
    // return early on a failed request without closing it by hand.
    explicit ProgressGuard(const QString &text) : m_window(kest::ui::ShowProgressWindow(text, 0)) {}
    ~ProgressGuard() { kest::ui::CloseProgressWindow(m_window); }
    // A copy would hold the same window pointer and close that window a second time.
    ProgressGuard(const ProgressGuard &) = delete;
    ProgressGuard &operator=(const ProgressGuard &) = delete;

private:
    kest::ui::ProgressWindow *m_window;
};

} // namespace

// ---------------------------------------------------------------- HTTPS

namespace {

/// GET url with the headers of the update check; the body goes to sink (a 2xx
/// answer's only) or into the response.
kest::net::HttpsResponse httpGet(const QUrl &url, QIODevice *sink)
{
    // With a null sink the body comes back in the response, which the version check reads as text.
    // The download passes its open file instead, so that the installer is not held in memory here.
    kest::net::HttpsRequest request;
    request.url = url;
    request.sink = sink;
    request.timeoutMs = RequestTimeoutMs;
    request.maxRedirects = MaxRedirects;
    request.setHeader("User-Agent", "Mozilla/4.0");
    request.setHeader("Accept", "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    return kest::net::sendHttps(request);
}

} // namespace

QUrl latestVersionUrl()
{
    // Percent-encoded text is pure ASCII, so the Latin-1 conversion loses nothing. Encoding each
    // value keeps a "&" or "=" inside it from being read as a new parameter: "16.2 (Debian)"
    // becomes "16.2%20%28Debian%29".
    auto enc = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    const QString text = UpdateBaseAddress + QStringLiteral("latest?client=") + enc(clientCode())
                         + QStringLiteral("&pgver=") + enc(ServerVersion)
                         + QStringLiteral("&currver=") + enc(ProgramVersion)
                         + QStringLiteral("&WinVer=") + enc(systemVersionText());
    // Strict mode makes a malformed base address give an invalid URL rather than a silently
    // corrected one; CheckLatestVersion tests for that before it sends anything.
    return QUrl(text, QUrl::StrictMode);
}

QString CheckLatestVersion()
{
    ProgressGuard progress(txtLookingForUpdate());
    const QUrl url = latestVersionUrl();
    // For an invalid address no request leaves, and a default response takes the place of the
    // answer.
    const kest::net::HttpsResponse answer = url.isValid() ? httpGet(url, nullptr) : kest::net::HttpsResponse{};
    if (!answer.ok) {
        kest::ui::Alert().show(txtLookingForUpdate(),
                               QString::number(answer.status) + u' ' + answer.reason);
        return {};
    }
    const QString body = QString::fromUtf8(answer.body);
    // The line ends at the first CR or LF, so "12.4<TAB>setup.exe" followed by CR LF and more text
    // keeps just the version and the name. Without a line break the whole body counts; a body that
    // starts with one gives an empty line, which callers read as unknown.
    const qsizetype end = body.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return (end < 0 ? body : body.left(end)).trimmed();
}

QString plainInstallerFileName(const QString &answerField)
{
    // Both separators are brought to "/" before the last part is taken, so "..\a/setup.exe" gives
    // "setup.exe" and "folder/" gives nothing. NUL characters go first, because a file system call
    // could end the name at one. Spaces inside or around a usable name are kept.
    QString name = answerField;
    name.remove(QChar(0));
    name.replace(u'\\', u'/');
    name = name.section(u'/', -1);
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

// ---------------------------------------------------------------- window

std::function<bool(const QString &)> &TFAbout::fileOpener()
{
    // The function lives in a static and is handed out by reference: assigning to the result
    // changes what later clicks call, in whichever window they happen.
    static std::function<bool(const QString &)> opener = [](const QString &path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}

TFAbout::TFAbout(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FAbout"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setModal(true);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("LTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.0);
    titleFont.setBold(true);
    m_title->setFont(titleFont);

    auto mkLabel = [this](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    m_versionLabel = mkLabel("LVersionCaption");
    m_dateLabel = mkLabel("LDateCaption");
    m_latestLabel = mkLabel("LLatestCaption");
    LCurrentVersion = mkLabel("LCurrentVersion");
    LReleaseDate = mkLabel("LReleaseDate");
    LLatest = mkLabel("LLatest");

    BUpgrade = new QPushButton(this);
    BUpgrade->setObjectName(QStringLiteral("BUpgrade"));
    connect(BUpgrade, &QPushButton::clicked, this, [this] { BUpgradeClick(); });

    m_pgBox = new QGroupBox(this);
    m_pgBox->setObjectName(QStringLiteral("GBPostgreSQL"));
    m_serverLabel = mkLabel("LServerCaption");
    m_addressLabel = mkLabel("LAddressCaption");
    m_databaseLabel = mkLabel("LDatabaseCaption");
    LPgVersion = mkLabel("LPgVersion");
    LPgServer = mkLabel("LPgServer");
    LPgDb = mkLabel("LPgDb");
    auto *pgForm = new QFormLayout(m_pgBox);
    pgForm->addRow(m_serverLabel, LPgVersion);
    pgForm->addRow(m_addressLabel, LPgServer);
    pgForm->addRow(m_databaseLabel, LPgDb);

    MInfo = new QPlainTextEdit(this);
    MInfo->setObjectName(QStringLiteral("MInfo"));
    MInfo->setReadOnly(true);
    MInfo->setMinimumHeight(90);

    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("BClose"));
    // Enter closes the window unless another button has the focus.
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);

    auto *versions = new QGridLayout;
    versions->setHorizontalSpacing(10);
    versions->addWidget(m_versionLabel, 0, 0);
    versions->addWidget(LCurrentVersion, 0, 1);
    versions->addWidget(m_dateLabel, 0, 2);
    versions->addWidget(LReleaseDate, 0, 3);
    versions->addWidget(m_latestLabel, 1, 0);
    versions->addWidget(LLatest, 1, 1);
    versions->addWidget(BUpgrade, 1, 2, 1, 2, Qt::AlignLeft);
    // The empty fifth column takes the spare width, which keeps the captions next to their values.
    versions->setColumnStretch(4, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_close);

    // The logo stands for the program's name when it can be drawn.
    const QPixmap &logo = programLogo();
    if (!logo.isNull())
        m_title->setPixmap(logo.scaledToHeight(64, Qt::SmoothTransformation));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addLayout(versions);
    layout->addWidget(m_pgBox);
    layout->addWidget(MInfo, 1);
    layout->addLayout(buttons);
    resize(480, 360);

    retranslate();
    // The captions were set by the direct call just above; the registration repeats the same work
    // after a later change of language.
    l10n::registerRetranslate(this, [this] { retranslate(); });
    // This sends the version request from inside the constructor, so the window can appear only
    // after the answer or the failure is known. It comes last because it writes to the labels and
    // the button made above.
    FormCreate();
}

TFAbout::~TFAbout() = default;

void TFAbout::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FAbout"), QStringLiteral("Caption"), QStringLiteral("A propos du Kest")));
    const QString name = ft(QStringLiteral("LTitle"), QStringLiteral("Caption"), QStringLiteral("Le Kest"));
    // Setting a text on a label drops its pixmap, so the name is written only when no logo was
    // drawn. The tool tip and the accessible name carry it in both cases.
    if (m_title->pixmap().isNull())
        m_title->setText(name);
    m_title->setAccessibleName(name);
    m_title->setToolTip(name);
    m_versionLabel->setText(ft(QStringLiteral("LVersionCaption"), QStringLiteral("Caption"), QStringLiteral("Version")));
    m_dateLabel->setText(ft(QStringLiteral("LDateCaption"), QStringLiteral("Caption"), QStringLiteral("du")));
    m_latestLabel->setText(ft(QStringLiteral("LLatestCaption"), QStringLiteral("Caption"), QStringLiteral("Dernière version disponible")));
    BUpgrade->setText(ft(QStringLiteral("BUpgrade"), QStringLiteral("Caption"), QStringLiteral("Mettre à jour")));
    m_pgBox->setTitle(ft(QStringLiteral("GBPostgreSQL"), QStringLiteral("Caption"), QStringLiteral("PostgreSQL")));
    m_serverLabel->setText(ft(QStringLiteral("LServerCaption"), QStringLiteral("Caption"), QStringLiteral("Serveur")));
    m_addressLabel->setText(ft(QStringLiteral("LAddressCaption"), QStringLiteral("Caption"), QStringLiteral("Adresse")));
    m_databaseLabel->setText(ft(QStringLiteral("LDatabaseCaption"), QStringLiteral("Caption"), QStringLiteral("Base de données")));
    m_close->setText(ft(QStringLiteral("BClose"), QStringLiteral("Caption"), QStringLiteral("Fermer")));
    // The stored version is used and not the label's text, because the word for "unknown" has to
    // be looked up again in the new language.
    LLatest->setText(m_latestVersion.isEmpty() ? txtUnknownLatest() : m_latestVersion);
}

void TFAbout::FormCreate()
{
    LCurrentVersion->setText(ProgramFullVersion);
    // The first tab-separated field is the version. An empty answer gives an empty field, which
    // shows the word for "unknown" and hides the upgrade button.
    const QString latest = CheckLatestVersion().section(u'\t', 0, 0);
    m_latestVersion = latest;
    LLatest->setText(latest.isEmpty() ? txtUnknownLatest() : latest);
    BUpgrade->setVisible(!latest.isEmpty());
    LReleaseDate->setText(CompactDateToText(ProgramBuildDate));
    // Without a data module the server's version and address stay blank; the window still opens.
    if (DM && DM->PgConnection1) {
        LPgVersion->setText(DM->PgConnection1->serverVersion());
        LPgServer->setText(DM->PgConnection1->settings().host);
    }
    LPgDb->setText(DbName);
}

void TFAbout::addInfo(const QString &line)
{
    MInfo->appendPlainText(line);
}

void TFAbout::BUpgradeClick()
{
    addInfo(txtSearchingNewVersion());
    // The answer is requested anew because FormCreate kept just the version, and the installer's
    // name is in the second field.
    const QString answer = CheckLatestVersion();
    if (answer.isEmpty()) {
        Dialogs::information(Fmt(txtUpdateInfoUnavailable(), UpdateBaseAddress + QStringLiteral("latest")), this);
        return;
    }

    // The button stays disabled until the click is over, also when an error escapes.
    struct Reenable {
        QPushButton *button;
        ~Reenable() { button->setEnabled(true); }
    } reenable{BUpgrade};
    BUpgrade->setEnabled(false);

    const QString latest = answer.section(u'\t', 0, 0);
    const QString fileField = answer.section(u'\t', 1, 1);
    // Cleared before the download is tried, so that a failed or unneeded one does not leave the
    // file of an earlier click in downloadedFile.
    m_downloaded.clear();
    bool downloaded = false;
    QString target;

    if (latest != ProgramVersion) {
        // Only a plain name inside the temporary folder: the answer cannot make
        // the download land anywhere else.
        const QString fileName = plainInstallerFileName(fileField);
        if (fileName.isEmpty()) {
            addInfo(Fmt(txtBadInstallerName(), fileField));
        } else {
            // The same reduced name gives both the local file and the last part of the download
            // address, where it is percent-encoded.
            target = QDir(QDir::tempPath()).filePath(fileName);
            const QUrl url(UpdateBaseAddress + QString::fromLatin1(QUrl::toPercentEncoding(fileName)),
                           QUrl::StrictMode);
            QFile file(target);
            // The file is opened before the request, so that a folder that cannot be written is
            // reported without downloading anything.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                Dialogs::error(Fmt(txtCannotCreateFile(), target, file.errorString()), this);
                return;
            }
            addInfo(txtDownloading());
            const kest::net::HttpsResponse result = httpGet(url, &file);
            // Closing writes out what is still buffered and releases the file before the installer
            // is started from it.
            file.close();
            if (result.ok) {
                addInfo(Fmt(txtBytesReceived(), QString::number(result.bytes)));
                downloaded = true;
                m_downloaded = target;
            } else {
                // A status of 0 with an error text means that no HTTP answer came, and the error
                // says why. In other cases the server's reason is shown: 404 gives its reason
                // phrase, a failed connection gives 0 and the error.
                const QString reason = result.status != 0 || result.error.isEmpty() ? result.reason
                                                                                     : result.error;
                addInfo(Fmt(txtErrHttp(), QString::number(result.status), reason));
            }
        }
    } else {
        addInfo(txtAlreadyLatest());
    }

    // The question is asked only after a complete download, since the second half of the condition
    // is not evaluated otherwise.
    if (downloaded
        && Dialogs::confirm(txtDownloadComplete(), Dialogs::Buttons::YesNo, {},
                            Dialogs::Icon::Question, this)
               == Dialogs::Answer::Yes) {
        // Reset first, so that a code left by some earlier call is not reported as the reason the
        // installer did not open. If it is still 0 after a failure, the message names the file
        // instead.
        errno = 0;
        if (fileOpener()(target)) {
            terminateApplication();
        } else {
            const int code = errno;
            Dialogs::error(code != 0 ? QString::fromLocal8Bit(std::strerror(code))
                                     : Fmt(txtCannotOpen(), target),
                           this);
        }
    }
}

} // namespace kest::app
