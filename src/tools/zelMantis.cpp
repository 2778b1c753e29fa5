/*
 * Collects one issue from the user and posts it to the tracker as JSON over HTTPS. The constructor
 * builds the widgets, fills the two lists and registers retranslate(), which can run again while
 * the window is open. BCreateClick() drives the filing: it checks the subject and the address,
 * lets addheader() add the token and IssueDocument() turn the inputs into the body, then waits for
 * the answer. The dialog is accepted only after a good response; each refusal or failure returns
 * false with the inputs intact. RunMantisDialog() shows a dialog through a replaceable function
 * kept in a static.
 */
#include "tools/zelMantis.h"

#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/net/HttpsClient.h"
#include "platform/net/JsonWriter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kest::tools {

using kest::ui::Dialogs;

namespace {

// The key is the unit prefix plus the name, so "Err_Timeout" is looked up as
// "@zelMantis.Err_Timeout". The French text is UTF-8 in the source, hence fromUtf8.
QString mtText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@zelMantis.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FMantis"), component, property, QString::fromUtf8(french));
}

// One entry of a drop-down list: the id that goes into the issue document, the key of its text and
// the French text.
struct Choice {
    int value;
    const char *name;
    const char *french;
};

// The tracker's standard ids.
const Choice kSeverities[] = {
    {10, "Severity10", "Fonctionnalité"}, {20, "Severity20", "Simple"},   {30, "Severity30", "Texte"},
    {40, "Severity40", "Cosmétique"},     {50, "Severity50", "Mineur"},   {60, "Severity60", "Majeur"},
    {70, "Severity70", "Critique"},       {80, "Severity80", "Bloquant"},
};
const Choice kPriorities[] = {
    {10, "Priority10", "Aucune"}, {20, "Priority20", "Basse"},   {30, "Priority30", "Normale"},
    {40, "Priority40", "Élevée"}, {50, "Priority50", "Urgente"}, {60, "Priority60", "Immédiate"},
};

// Fills the list again in the current language without losing the selection. The selected id is
// read before clear(), and chosen counts only for a box that is still empty. With 70 selected, a
// language change reads 70, refills the box and finds 70 again at index 6.
template <std::size_t N>
void fillChoices(QComboBox *box, const Choice (&choices)[N], int chosen)
{
    const int current = box->count() ? box->currentData().toInt() : chosen;
    box->clear();
    for (const Choice &c : choices)
        box->addItem(mtText(c.name, c.french), c.value);
    box->setCurrentIndex(box->findData(current));
}

// Returned by reference so that SetMantisDialogRunner() can assign to it. As a local static it is
// constructed at its first use, whatever the order in which other globals start.
std::function<void(TFMantis &)> &dialogRunner()
{
    static std::function<void(TFMantis &)> runner;
    return runner;
}

QByteArray idObject(int id)
{
    return kest::net::JsonObjectWriter().add(QStringLiteral("id"), id).toUtf8();
}

} // namespace

QByteArray FileToBase64(const QByteArray &bytes)
{
    const QByteArray flat = bytes.toBase64();
    QByteArray out;
    // Room for two characters per full line of 76. 60 bytes give 80 Base64 characters, so 80 + 1 *
    // 2 = 82 are reserved, which is exactly the length of 76 characters, the break and the last 4.
    out.reserve(flat.size() + flat.size() / 76 * 2);
    for (qsizetype i = 0; i < flat.size(); i += 76) {
        // The break goes before each slice except the first, so the text does not end with one and
        // empty input gives empty output.
        if (i)
            out += "\r\n";
        out += flat.mid(i, 76);
    }
    return out;
}

TFMantis::TFMantis(QWidget *AOwner, const QString &AUrl, const QString &AToken, const QString &AProject)
    : QDialog(AOwner)
    , Url(AUrl)
    , Project(AProject)
    , TimeoutMs(kest::net::DefaultTimeoutMs)
    , Token(AToken)
{
    setObjectName(QStringLiteral("FMantis"));
    ESujet = new QLineEdit(this);
    ESujet->setObjectName(QStringLiteral("ESujet"));
    ESujet->setMaxLength(128);
    EDescriptif = new QPlainTextEdit(this);
    EDescriptif->setObjectName(QStringLiteral("EDescriptif"));
    cbSeverity = new QComboBox(this);
    cbSeverity->setObjectName(QStringLiteral("cbSeverity"));
    cbPriority = new QComboBox(this);
    cbPriority->setObjectName(QStringLiteral("cbPriority"));
    EPieceJointe1 = new QLineEdit(this);
    EPieceJointe1->setObjectName(QStringLiteral("EPieceJointe1"));
    EPieceJointe1Button = new QToolButton(this);
    EPieceJointe1Button->setText(QStringLiteral("…"));
    connect(EPieceJointe1Button, &QToolButton::clicked, this, [this] { EPieceJointe1PropertiesButtonClick(); });
    ckPrivate = new QCheckBox(this);
    ckPrivate->setObjectName(QStringLiteral("ckPrivate"));
    BCreate = new QPushButton(this);
    BCreate->setObjectName(QStringLiteral("BCreate"));
    // In a dialog, Enter presses an auto-default button; without this, Enter in the subject field
    // would post the issue at once.
    BCreate->setAutoDefault(false);
    connect(BCreate, &QPushButton::clicked, this, [this] { BCreateClick(); });

    auto *attachment = new QHBoxLayout;
    attachment->setContentsMargins(0, 0, 0, 0);
    attachment->addWidget(EPieceJointe1, 1);
    attachment->addWidget(EPieceJointe1Button);
    auto *form = new QFormLayout;
    // Each row has either a widget or a layout: a null field selects the layout, as for the
    // attachment's edit and button. The item names become the labels' object names, by which
    // retranslate() finds them.
    const struct { const char *item; QWidget *field; QLayout *fields; } rows[] = {
        {"dxLayoutItem1", ESujet, nullptr},       {"dxLayoutItem2", EDescriptif, nullptr},
        {"dxLayoutItem5", cbSeverity, nullptr},   {"dxLayoutItem6", cbPriority, nullptr},
        {"dxLayoutItem7", nullptr, attachment},   {"dxLayoutItem8", ckPrivate, nullptr},
    };
    for (const auto &row : rows) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(row.item));
        if (row.field)
            form->addRow(label, row.field);
        else
            form->addRow(label, row.fields);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(BCreate, 0, Qt::AlignRight);
    resize(560, 420);

    // The boxes are empty here, so 50 and 30 become the initial selections. Later calls with the
    // same numbers keep what the user has chosen.
    fillChoices(cbSeverity, kSeverities, 50);
    fillChoices(cbPriority, kPriorities, 30);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFMantis::~TFMantis() = default;

void TFMantis::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FMantis"), QStringLiteral("Caption"), "Créer un ticket Mantis")
                   + QStringLiteral(" - ") + Project);
    const char *labels[][2] = {{"dxLayoutItem1", "Sujet"},         {"dxLayoutItem2", "Descriptif"},
                               {"dxLayoutItem5", "Sévérité"},      {"dxLayoutItem6", "Priorité"},
                               {"dxLayoutItem7", "Fichier joint"}, {"dxLayoutItem8", "Privé"}};
    for (const auto &l : labels)
        if (auto *label = findChild<QLabel *>(QLatin1String(l[0])))
            label->setText(ft(QLatin1String(l[0]), QStringLiteral("Caption"), l[1]));
    BCreate->setText(ft(QStringLiteral("BCreate"), QStringLiteral("Caption"), "Créer le ticket"));
    fillChoices(cbSeverity, kSeverities, 50);
    fillChoices(cbPriority, kPriorities, 30);
}

void TFMantis::EPieceJointe1PropertiesButtonClick()
{
    const QString file = Dialogs::openFile(ft(QStringLiteral("OD"), QStringLiteral("Title"), "Ajouter une pièce jointe"),
                                           {}, {}, this);
    // A cancelled file dialog returns an empty name and leaves the previous path in place.
    if (!file.isEmpty())
        EPieceJointe1->setText(QFileInfo(file).absoluteFilePath());
}

void TFMantis::addheader(kest::net::HttpsRequest &request) const
{
    // The token goes in bare, with no scheme word before it.
    request.setHeader("Authorization", Token.toUtf8());
}

QByteArray TFMantis::IssueDocument() const
{
    using kest::net::JsonObjectWriter;
    // Lines are joined again with CR LF and closed with one more: "a\nb" is sent as "a\r\nb\r\n".
    const QStringList lines = EDescriptif->toPlainText().split(QLatin1Char('\n'));
    JsonObjectWriter doc;
    doc.add(QStringLiteral("summary"), ESujet->text())
        .add(QStringLiteral("description"), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))
        .addJson(QStringLiteral("category"), JsonObjectWriter().add(QStringLiteral("name"), QStringLiteral("General")).toUtf8())
        .addJson(QStringLiteral("project"), JsonObjectWriter().add(QStringLiteral("name"), Project).toUtf8())
        .addJson(QStringLiteral("severity"), idObject(cbSeverity->currentData().toInt()))
        .addJson(QStringLiteral("priority"), idObject(cbPriority->currentData().toInt()))
        .addJson(QStringLiteral("view_state"), idObject(ckPrivate->isChecked() ? 50 : 10));
    const QString path = EPieceJointe1->text();
    // The "files" member is added only when the path names a regular file that opens. The file is
    // read now, at the time of filing, not when it was chosen.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray attachment = JsonObjectWriter()
                                              .add(QStringLiteral("name"), path)
                                              .add(QStringLiteral("content"), QString::fromLatin1(FileToBase64(file.readAll())))
                                              .toUtf8();
            // The brackets make an array of one element, because addJson takes ready-made JSON.
            doc.addJson(QStringLiteral("files"), '[' + attachment + ']');
        }
    }
    return doc.toUtf8();
}

bool TFMantis::BCreateClick()
{
    BCreate->setEnabled(false);
    // The button stays disabled while the request runs, so a second click cannot file the issue
    // twice. The guard enables it again on each return path and also when an exception passes.
    const auto enableAgain = qScopeGuard([this] { BCreate->setEnabled(true); });
    if (ESujet->text().trimmed().isEmpty()) {
        Dialogs::message(mtText("Err_EmptySubject", "Le sujet ne peut pas être vide"), Dialogs::Icon::Warning, {},
                         this);
        return false;
    }
    // The subject is written into the editor itself, so IssueDocument() picks it up from there and
    // the user still sees it if the post fails.
    if (EDescriptif->toPlainText().trimmed().isEmpty())
        EDescriptif->appendPlainText(ESujet->text());

    // The token travels only over TLS, and only to the address the user set.
    const QUrl url(Url);
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        // The address is shown without user info, query and fragment, since these parts can hold
        // credentials.
        Dialogs::message(Fmt(mtText("Err_NotHttps",
                                    "L'adresse du gestionnaire de tickets doit commencer par https:// : %s. "
                                    "Rien n'a été envoyé."),
                             url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)),
                         Dialogs::Icon::Error, {}, this);
        return false;
    }

    kest::net::HttpsRequest request;
    request.url = url;
    request.method = "POST";
    request.setHeader("Content-Type", "application/json; charset=utf-8");
    addheader(request);
    request.body = IssueDocument();
    // A redirect would carry the Authorization header to another address.
    request.maxRedirects = 0;
    request.timeoutMs = TimeoutMs;
    // Declared outside the block below so that the wait cursor ends with the block, before a
    // message box opens.
    kest::net::HttpsResponse response;
    {
        kest::ui::WaitCursor wait;
        response = kest::net::sendHttps(request);
    }
    // The order of the tests decides the message. Redirects come before the general status test,
    // so a 302 reads as a refused redirect whatever httpError() says of it; response.error is used
    // when no other case fits.
    if (!response.ok) {
        QString why;
        if (response.timedOut)
            why = mtText("Err_Timeout", "le gestionnaire de tickets ne répond pas");
        else if (response.redirectRefused || (response.status >= 300 && response.status < 400))
            why = mtText("Err_Redirect", "le gestionnaire de tickets renvoie vers une autre adresse, ce qui est refusé");
        else if (response.httpError())
            why = Fmt(mtText("Err_Status", "le gestionnaire de tickets a répondu %d %s"), response.status,
                      response.reason);
        else
            why = response.error;
        Dialogs::message(Fmt(mtText("Err_NotCreated", "Le ticket n'a pas été créé : %s"), why), Dialogs::Icon::Error,
                         {}, this);
        return false;
    }
    Dialogs::message(mtText("Msg_Created", "Ticket créé, merci !"), Dialogs::Icon::Information, {}, this);
    accept();
    return true;
}

void SetMantisDialogRunner(std::function<void(TFMantis &)> runner)
{
    dialogRunner() = std::move(runner);
}

void RunMantisDialog(TFMantis &dialog)
{
    // The runner is looked up at each call, so a replacement takes effect for the next dialog.
    if (dialogRunner())
        dialogRunner()(dialog);
    else
        dialog.exec();
}

} // namespace kest::tools
