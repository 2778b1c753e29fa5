#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace kest::ui {

/// Every message box, confirmation, prompt and file chooser of the program goes
/// through this class, so that tests (and end-to-end runs of the executable)
/// can answer them without a modal window.
///
/// Scripting: in tests, enableScripting() is called by the test main; answers
/// are queued with queueAnswer() and every dialog shown is recorded (shown()).
/// For the real executable, the environment variable LEKEST_SCRIPTED_DIALOGS
/// may name a file of answers, one a line; each dialog then writes
/// "DIALOG: <kind>: <caption>: <text>" to standard error. A confirmation takes
/// the next answer ("Yes", "No", "Cancel", "OK"); a prompt or chooser takes the
/// next line as its text; a plain message takes the next line only when it is
/// "OK". When the answers run out every dialog answers as Cancel would.
class Dialogs
{
public:
    enum class Answer { Ok, Cancel, Yes, No };
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, YesCancel };
    enum class Icon { Information, Warning, Error, Question };

    struct Shown {
        QString kind;    ///< "message", "confirm", "prompt", "password", "open", "save", "folder", "choice", "alert"
        QString caption;
        QString text;
        Icon icon = Icon::Information; ///< the box's icon (messages)
        Buttons buttons = Buttons::Ok;  ///< the buttons offered (confirmations)
        QStringList choices;            ///< the buttons' texts of a choice, in order, its own Cancel last
    };

    /// A plain message with an OK button. An error (Icon::Error) with an empty text shows
    /// nothing and is not recorded.
    static void message(const QString &text, Icon icon = Icon::Information,
                        const QString &caption = {}, QWidget *parent = nullptr);
    static void information(const QString &text, QWidget *parent = nullptr)
    { message(text, Icon::Information, {}, parent); }
    static void warning(const QString &text, QWidget *parent = nullptr)
    { message(text, Icon::Warning, {}, parent); }
    /// An error box; an empty text shows nothing (see ErrorText and OperationAborted).
    static void error(const QString &text, QWidget *parent = nullptr)
    { message(text, Icon::Error, {}, parent); }

    /// A question with the given buttons; returns the button pressed
    /// (Cancel, or No for Yes/No, when the window is closed). YesCancel is the
    /// confirmation that goes on only on Yes: a scripted "No" answers Cancel.
    static Answer confirm(const QString &text, Buttons buttons = Buttons::YesNo,
                          const QString &caption = {}, Icon icon = Icon::Question,
                          QWidget *parent = nullptr);

    /// A choice among named buttons; returns the index pressed, or -1 on cancel.
    /// A scripted answer is the button's text or its index.
    static int choose(const QString &text, const QStringList &buttons, const QString &caption = {},
                      QWidget *parent = nullptr);

    /// A one-line text prompt; empty optional on cancel.
    static std::optional<QString> prompt(const QString &caption, const QString &label,
                                         const QString &initial = {}, QWidget *parent = nullptr);
    /// A masked prompt with a reveal button; empty optional on cancel.
    static std::optional<QString> password(const QString &caption, const QString &label,
                                           QWidget *parent = nullptr);

    /// File and folder choosers; an empty text on cancel.
    static QString openFile(const QString &caption, const QString &folder = {},
                            const QString &filter = {}, QWidget *parent = nullptr);
    static QStringList openFiles(const QString &caption, const QString &folder = {},
                                 const QString &filter = {}, QWidget *parent = nullptr);
    static QString saveFile(const QString &caption, const QString &pathOrFolder = {},
                            const QString &filter = {}, QWidget *parent = nullptr);
    static QString chooseFolder(const QString &caption, const QString &folder = {},
                                QWidget *parent = nullptr);

    /// A notice that takes no answer (an alert window): in scripted runs it is
    /// recorded (and echoed) like a dialog and true is returned, so that the
    /// caller shows nothing; otherwise false.
    static bool recordNotice(const QString &kind, const QString &caption, const QString &text);

    // ---- scripting
    /// Switches scripting on for this process (tests). Idempotent.
    static void enableScripting();
    static bool isScripted();
    /// Queues the answer for the next dialog ("Yes", "No", "Cancel", "OK", or a text).
    static void queueAnswer(const QString &answer);
    static void queueAnswers(const QStringList &answers);
    /// Every dialog shown since the last reset, in order.
    static const QList<Shown> &shown();
    /// Texts of the dialogs shown since the last reset.
    static QStringList shownTexts();
    /// Forgets queued answers and the dialogs shown.
    static void resetScript();
};

} // namespace kest::ui
