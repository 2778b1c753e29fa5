/*
 * Lists the texts a window reads and stores the ones the user changes. The constructor fills the
 * table from windowTexts(), and the rows stay the same from then on. An edited cell goes through
 * textEdited(), which parses it, passes it to setCurrentText() and calls refresh() to read the
 * window again. Both fill() and refresh() run the window's re-translation functions, and both
 * raise m_filling so that their own writes to the table are not taken for edits.
 */
#include "l10n/TranslationEditor.h"

#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kest::l10n {

namespace {

const QString kForm = QStringLiteral("TFTranslationEditor");

// Every key made here ends in "Caption", whatever the component: "lHint" is read as
// "TFTranslationEditor.lHint.Caption".
QString ft(const char *component, const char *french)
{
    return FormText(kForm, QLatin1String(component), QStringLiteral("Caption"), QString::fromUtf8(french));
}

QString errBadText()
{
    return LangText(QStringLiteral("@TranslationEditor.Err_BadText"),
                    QStringLiteral("Le texte de %s n'est pas valide : %s"));
}

QString errNotStored()
{
    return LangText(QStringLiteral("@TranslationEditor.Err_NotStored"),
                    QStringLiteral("Le texte de %s n'a pas été enregistré : %s"));
}

} // namespace

TranslationEditor::TranslationEditor(QWidget *window)
    : QDialog(window), m_window(window)
{
    setObjectName(kForm);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(900, 500);
    auto *layout = new QVBoxLayout(this);
    auto *hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("lHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("gTexts"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);
    connect(m_table, &QTableWidget::itemChanged, this, &TranslationEditor::textEdited);
    retranslate();
    // An edit loads the language again: the editor's own texts follow it too.
    registerRetranslate(this, [this] { retranslate(); });
    // The editor is a child of the edited window and is already registered at this point, so
    // windowTexts() runs its retranslate() too and the editor's own captions appear among the
    // rows.
    fill();
}

void TranslationEditor::retranslate()
{
    const QString code = LanguageManager::instance().languageCode();
    setWindowTitle(Fmt(ft("Self", "Textes de la fenêtre (langue %s)"), code));
    findChild<QLabel *>(QStringLiteral("lHint"))
        ->setText(ft("lHint", "Double-cliquez un texte pour le modifier : il s'applique aussitôt et est enregistré "
                              "dans le fichier de la langue."));
    m_table->setHorizontalHeaderLabels(
        {ft("gTextsKey", "Clé"), ft("gTextsFrench", "Texte français"), ft("gTextsText", "Texte affiché")});
}

void TranslationEditor::fill()
{
    // itemChanged is already connected, so without the flag each setItem() could enter
    // textEdited() on a half-filled row.
    m_filling = true;
    const QList<LanguageManager::WindowText> texts = LanguageManager::instance().windowTexts(m_window);
    m_table->setRowCount(int(texts.size()));
    for (int row = 0; row < texts.size(); ++row) {
        const LanguageManager::WindowText &t = texts.at(row);
        for (const auto &[column, value] : {std::pair{KeyColumn, t.key},
                                            std::pair{FrenchColumn, EscapeLanguageFileText(t.compiledText)},
                                            std::pair{TextColumn, EscapeLanguageFileText(t.text)}}) {
            auto *item = new QTableWidgetItem(value);
            if (column != TextColumn)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnToContents(KeyColumn);
    // The French texts shown whole where they fit; the longest ones wrap.
    m_table->resizeColumnToContents(FrenchColumn);
    // Limits the column to 320 pixels: a width of 500 becomes 320, one of 200 stays.
    m_table->setColumnWidth(FrenchColumn, qMin(m_table->columnWidth(FrenchColumn), 320));
    m_filling = false;
}

void TranslationEditor::textEdited(QTableWidgetItem *item)
{
    if (m_filling || item->column() != TextColumn)
        return;
    const QString key = m_table->item(item->row(), KeyColumn)->text();
    // The cell holds the text the way a language file writes it; reading it
    // the same way catches a stray backslash before anything is stored.
    const LanguageFileContents parsed =
        ParseLanguageFile(QByteArrayLiteral("k\t") + item->text().toUtf8(), QString());
    // A text that does not parse is reported and nothing is stored; the cell keeps what was typed,
    // ready to be corrected.
    if (!parsed.problems.isEmpty()) {
        ui::Dialogs::error(Fmt(errBadText(), key, parsed.problems.constFirst().message), this);
        return;
    }
    QString error;
    if (!LanguageManager::instance().setCurrentText(key, parsed.texts.value(QStringLiteral("k")), error))
        ui::Dialogs::error(Fmt(errNotStored(), key, error), this);
    // The window has been re-translated: show what it reads now.
    refresh();
}

void TranslationEditor::refresh()
{
    // The items stay (this runs inside the signal of one of them): only the
    // texts change.
    QHash<QString, QString> now;
    // The manager gives a key in the spelling of its first registration each time, so the exact
    // look-up below matches the key column.
    for (const LanguageManager::WindowText &t : LanguageManager::instance().windowTexts(m_window))
        now.insert(t.key, t.text);
    // setText() emits itemChanged; without the flag it would call textEdited() and store the text
    // again.
    m_filling = true;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const auto it = now.constFind(m_table->item(row, KeyColumn)->text());
        // A key the window did not read this time keeps the text its row already shows.
        if (it != now.constEnd())
            m_table->item(row, TextColumn)->setText(EscapeLanguageFileText(*it));
    }
    m_filling = false;
}

QWidget *TranslationEditor::windowToEdit()
{
    QWidget *active = QApplication::activeWindow();
    // With an editor active there is nothing to edit, so the shortcut does not stack a second
    // editor on the first.
    if (!active || qobject_cast<TranslationEditor *>(active))
        return nullptr;
    for (QMdiArea *area : active->findChildren<QMdiArea *>())
        if (QMdiSubWindow *sub = area->activeSubWindow(); sub && sub->widget())
            return sub->widget();
    return active;
}

TranslationEditor *TranslationEditor::openForActiveWindow()
{
    QWidget *window = windowToEdit();
    if (!window)
        return nullptr;
    auto *editor = new TranslationEditor(window);
    // open() returns at once, and the editor deletes itself when closed, so the returned pointer
    // is good only while the dialog is open.
    editor->open();
    return editor;
}

void TranslationEditor::installShortcut(QWidget *mainWindow)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_T), mainWindow);
    shortcut->setObjectName(QStringLiteral("scTranslationEditor"));
    // The default context would limit the shortcut to the window that owns it.
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, mainWindow, [] { openForActiveWindow(); });
}

} // namespace kest::l10n
