#pragma once

#include "EditProperties.h"

#include <QAbstractItemDelegate>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

class QAbstractItemView;
class QLineEdit;
class QWidget;

namespace kest::ui {

/// The editor kind a value gets: the one its properties name, or one chosen
/// from its lookup and its field's type (QMetaType id).
EditorKind resolveEditorKind(const EditProperties &edit, int metaTypeId);

/// The in-place editors shared by the grids: builds an editor of a kind, with
/// the properties' buttons at its right. commitNow is called when the editor
/// has a value to write at once (a lookup choice, a button press);
/// onButton gets the index of a pressed button. Check-box and button kinds
/// have no editor (nullptr).
QWidget *createCellEditor(QWidget *parent, EditorKind kind, const EditProperties &edit,
                          std::function<void(QWidget *editor)> commitNow,
                          std::function<void(int buttonIndex)> onButton);
void setCellEditorValue(QWidget *editor, EditorKind kind, const QVariant &value);
/// The editor's value; nothing when the text is no value of its kind (the
/// cell then keeps what it had). An empty number, date or lookup is NULL.
std::optional<QVariant> cellEditorValue(QWidget *editor, EditorKind kind);
/// True for a memo editor, which wants more height than a row.
bool isMemoEditor(QWidget *editor);
/// The text an editor holds as typed (empty for editors without text).
QString cellEditorText(QWidget *editor);
/// What a value of an editor's kind is called in messages ("date", "nombre" …).
QString editorKindWord(EditorKind kind);

/// Limits a line edit to maxLength characters (0: no limit): typing stops at the
/// limit, and a pasted text that is too long is cut in the editor and the user is
/// told, before anything is written.
void limitTextLength(QLineEdit *edit, int maxLength);

/// The property of an in-place editor that holds the model index it edits; the
/// delegates set it (setEditorIndex) so that a view can find the cell again.
void setEditorIndex(QWidget *editor, const QModelIndex &index);
QPersistentModelIndex editorIndex(QWidget *editor);

/// What the kit's views do with an editor whose text is no value of its kind (a
/// date that does not exist, a number with letters): the commit is refused with the
/// data layer's message, and the editor stays open with its text for correction,
/// however it is left; Escape alone closes it and gives the old value back. A view
/// calls allowCommit from commitData and allowClose from closeEditor.
class UnreadableEditorGuard
{
public:
    /// False (and the user told) when the editor's text cannot be read; caption
    /// names the field in the message.
    bool allowCommit(QAbstractItemView *view, QWidget *editor, EditorKind kind, const QString &caption);
    /// False while the editor must stay open.
    bool allowClose(QAbstractItemView *view, QWidget *editor, QAbstractItemDelegate::EndEditHint hint);
    /// The editor last refused, while it is open.
    QWidget *refused() const { return m_refused; }

private:
    void keepOpen(QAbstractItemView *view, QWidget *editor);
    QPointer<QWidget> m_refused;
    bool m_reporting = false;
};

/// The text of a button that shows no image.
QString editButtonGlyph(const EditButton &button);

/// Reads a typed number: French or point decimals, blanks and "%" ignored.
/// Empty gives NULL; a text that is no number gives nothing.
std::optional<QVariant> parseTypedNumber(const QString &text, bool integer);

} // namespace kest::ui
