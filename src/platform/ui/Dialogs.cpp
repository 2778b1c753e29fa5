/*
 * Puts up the program's message boxes, prompts and file choosers, or answers them from a queue
 * when scripting is on. Each dialog method first looks at the one process-wide script state: if
 * active, it records the call, takes its reply from the front of the answer queue and returns
 * without opening a window. Otherwise it builds a modal Qt dialog and maps the result to the same
 * return values. Recording comes before answering, so a dialog that finds the queue empty still
 * appears in the list. Tests should queue answers before the code that opens the dialogs runs.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/LanguageManager.h"

#include <cstdio>
#include <deque>

namespace kest::ui {

namespace {

// State shared by all dialogs of the process. The answers are consumed from the front while the
// shown list grows at the back, so the two run in the same order.
struct Script {
    bool active = false;
    bool echo = false; // write each dialog to stderr (scripted executable)
    std::deque<QString> answers;
    QList<Dialogs::Shown> shown;
};

// Built on the first call and kept until exit, so the environment variable is read once; setting
// it later in the process has no effect.
Script &script()
{
    static Script s = [] {
        Script init;
        const QString file = qEnvironmentVariable("LEKEST_SCRIPTED_DIALOGS");
        if (!file.isEmpty()) {
            init.active = true;
            init.echo = true;
            QFile f(file);
            // A file that can't be opened leaves scripting active with no answers, so dialogs
            // reply as if cancelled instead of blocking an unattended run on a window.
            if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
                QTextStream in(&f);
                in.setEncoding(QStringConverter::Utf8);
                // Blank lines are kept as empty answers, so each line of the file counts as one
                // answer.
                while (!in.atEnd())
                    init.answers.push_back(in.readLine());
            }
        }
        return init;
    }();
    return s;
}

// Keeps an echoed dialog on one line of stderr by writing line breaks as a visible backslash and
// n.
QString oneLine(QString text)
{
    // The pair must go first: "a\r\nb" would otherwise be hit by both later replacements and show
    // two breaks instead of one.
    text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    text.replace(u'\n', QLatin1String("\\n"));
    text.replace(u'\r', QLatin1String("\\n"));
    return text;
}

void record(const QString &kind, const QString &caption, const QString &text,
            Dialogs::Icon icon = Dialogs::Icon::Information, Dialogs::Buttons buttons = Dialogs::Buttons::Ok)
{
    Script &s = script();
    // The list keeps the text and caption as the caller passed them; the flattening below is for
    // the echo alone, and an empty caption stays empty here.
    s.shown.append({kind, caption, text, icon, buttons});
    if (s.echo)
        std::fprintf(stderr, "DIALOG: %s: %s: %s\n", qPrintable(kind), qPrintable(oneLine(caption)),
                     qPrintable(oneLine(text)));
}

// An empty optional means the queue has run out, which callers treat as a cancel; an empty string
// is a real answer.
std::optional<QString> takeAnswer()
{
    Script &s = script();
    if (s.answers.empty())
        return std::nullopt;
    QString a = s.answers.front();
    s.answers.pop_front();
    return a;
}

QString defaultCaption(const QString &caption)
{
    return caption.isEmpty() ? QApplication::applicationDisplayName() : caption;
}

QMessageBox::Icon toQt(Dialogs::Icon icon)
{
    switch (icon) {
    case Dialogs::Icon::Information: return QMessageBox::Information;
    case Dialogs::Icon::Warning: return QMessageBox::Warning;
    case Dialogs::Icon::Error: return QMessageBox::Critical;
    case Dialogs::Icon::Question: return QMessageBox::Question;
    }
    // Reached only by a value outside the enumerators.
    return QMessageBox::NoIcon;
}

// The reply for a closed window, an exhausted queue or an answer that doesn't fit the buttons. It
// is one the caller could have received from a button: Ok for a box with a lone Ok, No for YesNo,
// which has no Cancel.
Dialogs::Answer cancelAnswer(Dialogs::Buttons buttons)
{
    switch (buttons) {
    case Dialogs::Buttons::Ok: return Dialogs::Answer::Ok;
    case Dialogs::Buttons::OkCancel: return Dialogs::Answer::Cancel;
    case Dialogs::Buttons::YesNo: return Dialogs::Answer::No;
    case Dialogs::Buttons::YesNoCancel: return Dialogs::Answer::Cancel;
    case Dialogs::Buttons::YesCancel: return Dialogs::Answer::Cancel;
    }
    return Dialogs::Answer::Cancel;
}

QString buttonText(QMessageBox::StandardButton b)
{
    using l10n::LangText;
    switch (b) {
    case QMessageBox::Ok: return LangText(QStringLiteral("@Dialogs.Str_Ok"), QStringLiteral("Ok"));
    case QMessageBox::Cancel: return LangText(QStringLiteral("@Dialogs.Str_Cancel"), QStringLiteral("Annuler"));
    case QMessageBox::Yes: return LangText(QStringLiteral("@Dialogs.Str_Yes"), QStringLiteral("Oui"));
    case QMessageBox::No: return LangText(QStringLiteral("@Dialogs.Str_No"), QStringLiteral("Non"));
    default: return {};
    }
}

/// A message box in the program's language, with a text that can be
/// selected and copied (error texts hold statements and server messages).
void prepare(QMessageBox &box)
{
    // Buttons must be added before this runs, since it relabels those already in the box. Standard
    // buttons that the box lacks come back null and are skipped, and buttons added with their own
    // text keep it.
    for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No})
        if (QAbstractButton *button = box.button(b))
            button->setText(buttonText(b));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

} // namespace

void Dialogs::message(const QString &text, Icon icon, const QString &caption, QWidget *parent)
{
    // An error with nothing to say is an operation stopped on purpose, its reason told.
    if (icon == Icon::Error && text.isEmpty())
        return;
    Script &s = script();
    if (s.active) {
        record(QStringLiteral("message"), caption, text, icon);
        // The answer is looked at before it is taken. With "Yes" at the front, a message leaves it
        // for the confirmation that follows; with "ok" in any case, it consumes it.
        if (!s.answers.empty() && s.answers.front().compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0)
            s.answers.pop_front();
        return;
    }
    QMessageBox box(toQt(icon), defaultCaption(caption), text, QMessageBox::Ok, parent);
    prepare(box);
    box.exec();
}

Dialogs::Answer Dialogs::confirm(const QString &text, Buttons buttons, const QString &caption,
                                 Icon icon, QWidget *parent)
{
    // The scripted answer is consumed even when it doesn't fit, so "ok" given to a YesNo question
    // is used up and yields No.
    if (script().active) {
        record(QStringLiteral("confirm"), caption, text, icon, buttons);
        const std::optional<QString> a = takeAnswer();
        if (!a)
            return cancelAnswer(buttons);
        // Case and surrounding spaces don't matter here, so " YES " counts as yes.
        const QString v = a->trimmed().toLower();
        if (v == u"yes" && (buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel
                            || buttons == Buttons::YesCancel))
            return Answer::Yes;
        // YesCancel is left out because it has no No button; a scripted "no" falls through to the
        // cancel answer.
        if (v == u"no" && (buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel))
            return Answer::No;
        if (v == u"ok" && (buttons == Buttons::Ok || buttons == Buttons::OkCancel))
            return Answer::Ok;
        return cancelAnswer(buttons);
    }
    QMessageBox::StandardButtons qb;
    switch (buttons) {
    case Buttons::Ok: qb = QMessageBox::Ok; break;
    case Buttons::OkCancel: qb = QMessageBox::Ok | QMessageBox::Cancel; break;
    case Buttons::YesNo: qb = QMessageBox::Yes | QMessageBox::No; break;
    case Buttons::YesNoCancel: qb = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case Buttons::YesCancel: qb = QMessageBox::Yes | QMessageBox::Cancel; break;
    }
    QMessageBox box(toQt(icon), defaultCaption(caption), text, qb, parent);
    prepare(box);
    // Enter therefore accepts: the affirmative button is the default even where No or Cancel is
    // offered.
    box.setDefaultButton(buttons == Buttons::Ok || buttons == Buttons::OkCancel ? QMessageBox::Ok : QMessageBox::Yes);
    switch (box.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return cancelAnswer(buttons);
    }
}

int Dialogs::choose(const QString &text, const QStringList &buttons, const QString &caption,
                    QWidget *parent)
{
    if (script().active) {
        record(QStringLiteral("choice"), caption, text);
        // Relies on record() having just appended the entry, which makes last() this dialog.
        // Cancel is added because the real box has it too, though it is no valid index.
        script().shown.last().choices = buttons + QStringList{buttonText(QMessageBox::Cancel)};
        const std::optional<QString> a = takeAnswer();
        if (!a)
            return -1;
        // Texts are tried before numbers. With buttons "1" and "2", the answer "1" matches the
        // first text and returns 0, not index 1.
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons.at(i).compare(a->trimmed(), Qt::CaseInsensitive) == 0)
                return i;
        bool ok = false;
        const int index = a->trimmed().toInt(&ok);
        // A failed conversion yields 0, so without the ok test an unknown text, "Cancel" included,
        // would pick the first button.
        return ok && index >= 0 && index < buttons.size() ? index : -1;
    }
    QMessageBox box(QMessageBox::Question, defaultCaption(caption), text, QMessageBox::NoButton, parent);
    // Holds the caller's buttons in order, so that a position in it is the index to return.
    QList<QAbstractButton *> made;
    for (const QString &b : buttons)
        made.append(box.addButton(b, QMessageBox::AcceptRole));
    box.addButton(QMessageBox::Cancel);
    prepare(box);
    box.exec();
    // Cancel isn't in the list, so indexOf gives -1 for it, which is the cancel result.
    return int(made.indexOf(box.clickedButton()));
}

// Scripted or not, an accepted empty text differs from a cancel: the first is an empty string, the
// second an empty optional.
std::optional<QString> Dialogs::prompt(const QString &caption, const QString &label,
                                       const QString &initial, QWidget *parent)
{
    if (script().active) {
        record(QStringLiteral("prompt"), caption, label);
        const std::optional<QString> a = takeAnswer();
        // The match is exact, so "cancel" or " Cancel" is taken as typed text, and the answer is
        // returned untrimmed.
        if (!a || *a == u"Cancel")
            return std::nullopt;
        return a;
    }
    // The dialog lives on the stack and owns its child widgets, so they are freed on return; the
    // text must be read before that.
    QDialog dlg(parent);
    dlg.setWindowTitle(defaultCaption(caption));
    auto *layout = new QVBoxLayout(&dlg);
    auto *lab = new QLabel(label, &dlg);
    auto *edit = new QLineEdit(initial, &dlg);
    // The object name lets the field be found from outside with findChild.
    edit->setObjectName(QStringLiteral("edit"));
    auto *box = new QDialogButtonBox(&dlg);
    box->addButton(buttonText(QMessageBox::Ok), QDialogButtonBox::AcceptRole)->setDefault(true);
    box->addButton(buttonText(QMessageBox::Cancel), QDialogButtonBox::RejectRole);
    edit->selectAll();
    dlg.setMinimumWidth(360);
    layout->addWidget(lab);
    layout->addWidget(edit);
    layout->addWidget(box);
    // The button box only emits signals; without these two connections its buttons would not close
    // the dialog.
    QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return edit->text();
}

std::optional<QString> Dialogs::password(const QString &caption, const QString &label, QWidget *parent)
{
    if (script().active) {
        // The answer is a secret: it is never echoed, only the prompt is.
        record(QStringLiteral("password"), caption, label);
        const std::optional<QString> a = takeAnswer();
        if (!a || *a == u"Cancel")
            return std::nullopt;
        return a;
    }
    QDialog dlg(parent);
    dlg.setWindowTitle(defaultCaption(caption));
    auto *layout = new QVBoxLayout(&dlg);
    auto *lab = new QLabel(label, &dlg);
    auto *row = new QHBoxLayout;
    auto *edit = new QLineEdit(&dlg);
    edit->setObjectName(QStringLiteral("edit"));
    edit->setEchoMode(QLineEdit::Password);
    auto *reveal = new QToolButton(&dlg);
    reveal->setText(QStringLiteral("👁"));
    reveal->setCheckable(true);
    // With the field as context object, the connection ends when the field is destroyed, so the
    // captured pointer isn't used after that.
    QObject::connect(reveal, &QToolButton::toggled, edit, [edit](bool on) {
        edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    row->addWidget(edit);
    row->addWidget(reveal);
    auto *box = new QDialogButtonBox(&dlg);
    box->addButton(buttonText(QMessageBox::Ok), QDialogButtonBox::AcceptRole)->setDefault(true);
    box->addButton(buttonText(QMessageBox::Cancel), QDialogButtonBox::RejectRole);
    dlg.setMinimumWidth(360);
    layout->addWidget(lab);
    // The row was created without a parent; adding it here hands it to the dialog's layout.
    layout->addLayout(row);
    layout->addWidget(box);
    QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return edit->text();
}

namespace {

// Shared by the four choosers. No answer, "Cancel" and an empty line all give an empty path, the
// same result as a cancelled file dialog. The path isn't checked against the disk.
QString scriptedPath(const QString &kind, const QString &caption, const QString &where)
{
    record(kind, caption, where);
    const std::optional<QString> a = takeAnswer();
    if (!a || *a == u"Cancel")
        return {};
    return *a;
}

} // namespace

QString Dialogs::openFile(const QString &caption, const QString &folder, const QString &filter,
                          QWidget *parent)
{
    if (script().active)
        return scriptedPath(QStringLiteral("open"), caption, folder);
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QStringList Dialogs::openFiles(const QString &caption, const QString &folder, const QString &filter,
                               QWidget *parent)
{
    if (script().active) {
        const QString a = scriptedPath(QStringLiteral("open"), caption, folder);
        // One answer carries several files: "a.txt|b.txt" gives two paths, and empty pieces are
        // dropped.
        return a.isEmpty() ? QStringList() : a.split(u'|', Qt::SkipEmptyParts);
    }
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

QString Dialogs::saveFile(const QString &caption, const QString &pathOrFolder, const QString &filter,
                          QWidget *parent)
{
    if (script().active)
        return scriptedPath(QStringLiteral("save"), caption, pathOrFolder);
    return QFileDialog::getSaveFileName(parent, caption, pathOrFolder, filter);
}

QString Dialogs::chooseFolder(const QString &caption, const QString &folder, QWidget *parent)
{
    if (script().active)
        return scriptedPath(QStringLiteral("folder"), caption, folder);
    return QFileDialog::getExistingDirectory(parent, caption, folder);
}

// Leaves the answer queue alone, so a notice between two questions doesn't shift their answers.
bool Dialogs::recordNotice(const QString &kind, const QString &caption, const QString &text)
{
    if (!script().active)
        return false;
    record(kind, caption, text);
    return true;
}

// Turns scripting on without the stderr echo, which is set only through the environment variable.
void Dialogs::enableScripting() { script().active = true; }
bool Dialogs::isScripted() { return script().active; }
void Dialogs::queueAnswer(const QString &answer) { script().answers.push_back(answer); }
void Dialogs::queueAnswers(const QStringList &answers)
{
    for (const QString &a : answers)
        queueAnswer(a);
}
// Refers to the live list: later dialogs extend it and resetScript() empties it, so copy it to
// keep a snapshot.
const QList<Dialogs::Shown> &Dialogs::shown() { return script().shown; }
QStringList Dialogs::shownTexts()
{
    QStringList out;
    for (const Shown &s : script().shown)
        out.append(s.text);
    return out;
}
// Scripting stays on, and so does the echo; a dialog opened after a reset with nothing queued
// answers as a cancel.
void Dialogs::resetScript()
{
    script().answers.clear();
    script().shown.clear();
}

} // namespace kest::ui
