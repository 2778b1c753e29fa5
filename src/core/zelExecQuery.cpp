#include "core/zelExecQuery.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/LangConsts.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace kest::core {

using kest::db::PgConnection;
using kest::db::PgQuery;

namespace {

// Texts of a manager of background tasks, which the program does not have (each
// long run has its own progress window, like this one); declared so that the
// translation pass follows them.
ResourceString msg_EnvoiEnCours("@TaskManager.msg_EnvoiEnCours", "Envoi en cours...");
ResourceString str_Button_Start("@TaskManager.str_Button_Start", "Démarrer");
ResourceString str_Button_Stop("@TaskManager.str_Button_Stop", "Arrêter");

const QString kForm = QStringLiteral("fExecQuery");

QString unknownActionText()
{
    return LangText(QStringLiteral("@zelExecQuery.Err_UnknownAction"), QStringLiteral("WantedAction inconnue"));
}

/// Raises ConnectRunning for the lifetime of the guard, so that the copy's
/// after-connect step stays silent, and puts the caller's value back after.
class SilentConnect
{
public:
    SilentConnect() : m_previous(ConnectRunning) { ConnectRunning = true; }
    ~SilentConnect() { ConnectRunning = m_previous; }
    SilentConnect(const SilentConnect &) = delete;
    SilentConnect &operator=(const SilentConnect &) = delete;

private:
    bool m_previous;
};

} // namespace

TfExecQuery::TfExecQuery(QWidget *AOwner, const QString &AName, PgQuery *q)
    : QDialog(AOwner)
    , Query(q)
{
    if (!q || !q->connection())
        throw std::invalid_argument("TfExecQuery: the query has no connection");
    setObjectName(kForm);
    setModal(true);

    lName = new QLabel(AName, this);
    lName->setObjectName(QStringLiteral("lName"));
    QFont bold = lName->font();
    bold.setBold(true);
    lName->setFont(bold);

    mSQL = new QPlainTextEdit(this);
    mSQL->setObjectName(QStringLiteral("mSQL"));
    mSQL->setReadOnly(true);
    mSQL->setMinimumHeight(160);
    mSQL->setVisible(false);

    lElapsed = new QLabel(this);
    lElapsed->setObjectName(QStringLiteral("lElapsed"));
    bAbort = new QPushButton(this);
    bAbort->setObjectName(QStringLiteral("bAbort"));
    bAbort->setEnabled(false);
    bShowSQL = new QToolButton(this);
    bShowSQL->setObjectName(QStringLiteral("bShowSQL"));
    bShowSQL->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    bStart = new QPushButton(this);
    bStart->setObjectName(QStringLiteral("bStart"));
    bStart->setAutoDefault(false);
    bAbort->setAutoDefault(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lName);
    layout->addWidget(mSQL, 1);
    auto *lower = new QHBoxLayout;
    lower->addWidget(lElapsed);
    lower->addStretch(1);
    lower->addWidget(bAbort);
    lower->addWidget(bShowSQL);
    lower->addSpacing(20);
    lower->addWidget(bStart);
    layout->addLayout(lower);
    setMinimumWidth(420);

    connect(bStart, &QPushButton::clicked, this, [this] { bStartClick(); });
    connect(bAbort, &QPushButton::clicked, this, [this] { bAbortClick(); });
    connect(bShowSQL, &QToolButton::clicked, this, [this] { bShowSQLClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });

    // The copy carries the settings and the after-connect step (so its own session
    // gets the session variables), but not the loss handler, and no notice handler:
    // the statement runs on another thread, which sends back only its failure.
    KeepConn = q->connection();
    m_conn = KeepConn->clone(true);
    m_conn->connectionLost = nullptr;
    m_conn->noticeHandler = nullptr;
    {
        SilentConnect silent;
        m_conn->connect(); // throws to the caller: no window has been shown
    }
    Query->setConnection(m_conn.get());
}

TfExecQuery::~TfExecQuery()
{
    stopRunningTask();
    if (Query)
        Query->setConnection(KeepConn);
    m_conn.reset();
}

void TfExecQuery::retranslate()
{
    setWindowTitle(FormText(kForm, kForm, QStringLiteral("Caption"), QStringLiteral("Exécution de la requête")));
    bAbort->setText(FormText(kForm, QStringLiteral("bAbort"), QStringLiteral("Caption"), QStringLiteral("Interrompre")));
    bStart->setText(FormText(kForm, QStringLiteral("bStart"), QStringLiteral("Caption"), QStringLiteral("Démarrer")));
    bShowSQL->setToolTip(FormText(kForm, QStringLiteral("bShowSQL"), QStringLiteral("Hint"),
                                  QStringLiteral("Afficher ou masquer la requête")));
}

bool TfExecQuery::isRunning() const
{
    return FQueryTask && FQueryTask->isRunning();
}

QString TfExecQuery::elapsedText() const
{
    return lElapsed->text();
}

void TfExecQuery::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitHeight();
    if (!parentWidget()) {
        if (const QScreen *screen = QApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    // The run starts as soon as the window is on screen, as if "Démarrer" were pressed.
    if (!m_started)
        QTimer::singleShot(0, this, [this] {
            if (!m_started)
                bStart->click();
        });
}

void TfExecQuery::fitHeight()
{
    layout()->activate();
    resize(width(), sizeHint().height() + 20);
}

void TfExecQuery::bStartClick()
{
    if (m_started)
        return;
    m_started = true;
    QueryShown = false;
    FinalResult = eqrUnknown;
    bStart->setEnabled(false);
    bAbort->setEnabled(true);
    TimeStart.start();
    Timer1Timer();
    Timer1->start();

    // Everything the thread needs from this side is read before it starts: the
    // window's thread and the statement's thread share only the connection's
    // cancel, the interrupted flag and the messages.
    m_statementText = Query->expandedSql();
    m_interrupted = false;
    const int action = WantedAction;
    const QString unknownAction = unknownActionText();
    PgQuery *query = Query;
    FQueryTask = QThread::create([this, action, unknownAction, query] {
        QString failure;
        bool failed = false;
        try {
            if (action == 0)
                query->open();
            else if (action == 1)
                query->execSql();
            else {
                failure = unknownAction;
                failed = true;
            }
        } catch (const std::exception &e) {
            failure = ErrorText(e);
            failed = true;
        }
        if (failed)
            QMetaObject::invokeMethod(this, [this, failure] { taskMessage(1, failure); }, Qt::QueuedConnection);
    });
    FQueryTask->setObjectName(QStringLiteral("ExecQuery"));
    connect(FQueryTask, &QThread::finished, this, [this] { taskTerminated(); }, Qt::QueuedConnection);
    FQueryTask->start();
}

void TfExecQuery::taskMessage(int message, const QString &text)
{
    if (m_closedDuringRun)
        return;
    if (message == 1) {
        if (m_interrupted) {
            FinalResult = eqrAbort;
        } else {
            FinalResult = eqrError;
            FinalMessage = text;
        }
    } else if (message == 2) {
        m_interrupted = true;
        FinalMessage = text;
    }
}

void TfExecQuery::bAbortClick()
{
    FinalResult = eqrAbort;
    FinalMessage = LangText(QStringLiteral("@zelExecQuery.Str_UserAbort"), QStringLiteral("Interruption utilisateur"));
    // The flag is raised and the notice queued before the cancel is sent: the
    // failure the cancel causes can then never be read as an error of its own,
    // whichever thread is quicker.
    m_interrupted = true;
    if (isRunning())
        QMetaObject::invokeMethod(this, [this] { taskMessage(2, QStringLiteral("Abort!!")); }, Qt::QueuedConnection);
    if (m_conn)
        m_conn->cancel();
}

void TfExecQuery::taskTerminated()
{
    if (m_closedDuringRun || !FQueryTask)
        return;
    FQueryTask->wait();
    delete FQueryTask;
    FQueryTask = nullptr;
    bStart->setEnabled(true);
    Timer1->stop();
    bAbort->setEnabled(false);
    Timer1Timer();
    switch (FinalResult) {
    case eqrUnknown:
        FinalResult = eqrOk;
        done(mrOk);
        break;
    case eqrOk: done(mrOk); break;
    case eqrAbort: done(mrAbort); break;
    case eqrError: done(mrCancel); break;
    }
}

void TfExecQuery::stopRunningTask()
{
    if (!FQueryTask)
        return;
    if (FQueryTask->isRunning()) {
        if (m_conn)
            m_conn->cancel();
        FQueryTask->wait();
    }
    delete FQueryTask;
    FQueryTask = nullptr;
}

void TfExecQuery::done(int result)
{
    // Closed by its frame (or Escape) while the statement runs: cancel it on the
    // server, wait for the thread and close without an outcome.
    if (isRunning()) {
        m_closedDuringRun = true;
        Timer1->stop();
        stopRunningTask();
        bAbort->setEnabled(false);
    }
    QDialog::done(result);
}

void TfExecQuery::Timer1Timer()
{
    const qint64 ms = TimeStart.isValid() ? TimeStart.elapsed() : 0;
    lElapsed->setText(FormatDateTime(QStringLiteral("hh:nn:ss:zzz"), QTime(0, 0).addMSecs(int(ms % 86400000))));
}

void TfExecQuery::bShowSQLClick()
{
    const bool show = !mSQL->isVisible();
    if (show && m_started && !QueryShown) {
        mSQL->appendPlainText(m_statementText);
        QueryShown = true;
    }
    mSQL->setVisible(show);
    fitHeight();
}

TExecQueryResult ExecQueryModal(const QString &name, PgQuery *query, QString &message)
{
    TfExecQuery window(nullptr, name, query);
    window.WantedAction = 1;
    window.exec();
    message = window.FinalMessage;
    return window.FinalResult;
}

} // namespace kest::core
