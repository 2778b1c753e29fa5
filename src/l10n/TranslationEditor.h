#pragma once

// The translation editor: over the active window, the texts that window shows
// (key, the program's French text, the text of the current language), the
// last one editable. A text typed there is stored in the current language's
// source (its language file) and shown at once; Escape closes the editor.

#include <QDialog>
#include <QPointer>

class QTableWidget;
class QTableWidgetItem;

namespace kest::l10n {

class TranslationEditor : public QDialog
{
    Q_OBJECT
public:
    /// The columns of the table.
    enum Column { KeyColumn, FrenchColumn, TextColumn };

    /// An editor of the texts of window (opened over it).
    explicit TranslationEditor(QWidget *window);

    QWidget *editedWindow() const { return m_window; }
    QTableWidget *table() const { return m_table; }

    /// The window the editor opens over: the active MDI child of the active
    /// window when it has one, else the active window itself.
    static QWidget *windowToEdit();
    /// Opens the editor over windowToEdit() (nothing when no window is active).
    static TranslationEditor *openForActiveWindow();
    /// Makes Alt+T open the editor from every window of the program.
    static void installShortcut(QWidget *mainWindow);

private:
    void retranslate();
    void fill();
    void refresh();
    void textEdited(QTableWidgetItem *item);

    QPointer<QWidget> m_window;
    QTableWidget *m_table = nullptr;
    bool m_filling = false;
};

} // namespace kest::l10n
