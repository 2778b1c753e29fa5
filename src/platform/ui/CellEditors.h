#pragma once

#include "EditProperties.h"

#include <QVariant>

#include <functional>
#include <optional>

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

/// The text of a button that shows no image.
QString editButtonGlyph(const EditButton &button);

/// Reads a typed number: French or point decimals, blanks and "%" ignored.
/// Empty gives NULL; a text that is no number gives nothing.
std::optional<QVariant> parseTypedNumber(const QString &text, bool integer);

} // namespace kest::ui
