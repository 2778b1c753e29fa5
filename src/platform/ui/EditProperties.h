#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemModel;

namespace kest::ui {

namespace detail {
class LookupIndex;
}

/// One entry of a fixed lookup list.
struct LookupItem {
    QVariant key;
    QString text;
};

/// Where a lookup editor takes its entries: a list model (key and display
/// fields found by field name) or a fixed list of items.
struct LookupList {
    QPointer<QAbstractItemModel> model;
    QString keyField;
    QString displayField;
    /// Fields shown in the drop-down; the display field alone when empty.
    QStringList listFields;
    /// Column captions of the drop-down, one per list field (the model's own
    /// header when missing). A drop-down of one field has no header.
    QStringList listCaptions;
    QList<LookupItem> items;
    /// A typed text that matches no entry is kept as the value itself.
    bool freeText = false;
    /// Typing filters the drop-down by "contains", without regard to case.
    bool containsSearch = true;
    /// Rows of the model offered in the drop-down (all when empty); asked
    /// each time the drop-down opens.
    std::function<bool(const QAbstractItemModel *model, int row)> popupFilter;
    /// Called each time the drop-down opens, before it shows its rows: a list
    /// read from a table reads it again there, so that what was added since
    /// the window opened is offered.
    std::function<void()> reload;
    /// Rows shown by the drop-down at once (0: the style's default).
    int dropDownRows = 0;
    /// Least width of the drop-down in pixels (0: the box's own width).
    int dropDownWidth = 0;
    /// List fields of a drop-down of several fields shown as check boxes (an empty
    /// value unchecked).
    QStringList checkFields;
    /// List fields of a drop-down of several fields whose text wraps over memoLines
    /// lines (every row gets that height; the whole text is the cell's tip).
    QStringList memoFields;
    int memoLines = 2;
    /// The user may resize the drop-down with a grip in its corner; the size is kept
    /// for the next time it opens.
    bool resizableDropDown = false;

    static LookupList fromModel(QAbstractItemModel *model, const QString &keyField,
                                const QString &displayField, const QStringList &listFields = {});
    static LookupList fromItems(const QList<LookupItem> &items);
    /// A popupFilter offering only the first row of each value of an integer keyField
    /// (a list with a row per group and tag offers each group once).
    static std::function<bool(const QAbstractItemModel *, int)> firstRowOfEachKey(const QString &keyField);

    bool isSet() const { return !model.isNull() || !items.isEmpty(); }
    /// The text shown for a key; empty when no entry has it (a free text shows itself).
    QString displayText(const QVariant &key) const;
    /// The key of the first entry whose text equals text, without regard to case.
    std::optional<QVariant> keyForText(const QString &text) const;
    /// Number of entries, and the key and text of entry i.
    int count() const;
    QVariant keyAt(int i) const;
    QString textAt(int i) const;

private:
    detail::LookupIndex &index() const;
    mutable std::shared_ptr<detail::LookupIndex> m_index;
};

/// The kinds of in-place editors.
enum class EditorKind {
    Auto,     ///< from the value's type: check box for Booleans, date for dates, text otherwise
    Text,
    Integer,
    Number,
    Date,
    DateTime,
    Time,
    Check,
    Lookup,   ///< key -> text through a LookupList
    Combo,    ///< a text chosen among the LookupList's texts, or typed when freeText
    Memo,
    Button,   ///< buttons only (a row-button column)
    Image,    ///< a picture chosen by the value (EditProperties::imageOf), no text
    Masked,   ///< a text that must match EditProperties::inputPattern
    Picture,  ///< a picture stored in the value (the bytes of a PNG, JPEG or bitmap file)
    CheckedCombo, ///< ticks over the LookupList's items, turned into the value and back
};

/// A button of an editor.
struct EditButton {
    enum class Kind { Ellipsis, Glyph, Text, Down };
    Kind kind = Kind::Ellipsis;
    QString caption;
    QString hint;
    int imageIndex = -1; ///< index in the shared image list (see setImageProvider)
    QIcon icon;          ///< used when imageIndex is -1
    bool isDefault = false;
    int width = 0;       ///< 0: the style's width
    bool visible = true;
    /// A disabled button is shown greyed and does nothing (its command's window
    /// may not exist yet).
    bool enabled = true;
};

/// How a value is shown and edited, shared by grid columns and vertical grid rows.
struct EditProperties {
    EditorKind kind = EditorKind::Auto;
    QString displayFormat;
    int maxLength = 0;
    bool readOnly = false;
    LookupList lookup;
    QList<EditButton> buttons;
    /// One handler for every button of the editor, given the button's index.
    std::function<void(int buttonIndex)> onButtonClick;
    /// Button columns whose rows each have buttons of their own: the buttons of a
    /// source row (`buttons` is then not used). Button indices count in that list.
    std::function<QList<EditButton>(const QAbstractItemModel *model, int sourceRow)> rowButtons;
    /// Image columns: the picture shown for a value (a null icon shows nothing).
    std::function<QIcon(const QVariant &value)> imageOf;
    /// Delete and Backspace on an empty editor clear the value to NULL.
    bool clearOnDelete = true;
    /// Text shown for NULL (in a grid, for any column); a lookup's NULL sorts by it.
    QString nullText;
    int decimals = 2; ///< Number editors
    /// Masked editors: the regular expression the whole text must match. Typing
    /// keeps the text a beginning of a match; a text that stops short of one is no
    /// value (the editor says so and stays open); an empty text is NULL.
    QString inputPattern;
    /// Text shown greyed in an empty editor ("yyyy-mm-dd").
    QString placeholder;
    /// Ticked multi-choice editors: which of the lookup's items a value ticks, and
    /// the value that a set of ticks (one per item, in item order) stands for.
    std::function<QList<bool>(const QVariant &value)> valueToStates;
    std::function<QVariant(const QList<bool> &states)> statesToValue;
    /// Ticked multi-choice editors: asked each time the drop-down opens; gives the
    /// items to offer (rebuilt by the host), the lookup's items when not set.
    std::function<QList<LookupItem>()> initPopup;
    /// Picture editors: the picture's height in pixels (0: the row's height).
    int pictureHeight = 0;
};

/// Ticked multi-choice editors: the texts of the items a value ticks, joined with ", ";
/// edit.nullText when it ticks none.
QString checkedItemsText(const EditProperties &edit, const QVariant &value);
/// Picture editors: the picture held by a value (empty when it holds none that can be read).
QPixmap pictureOf(const QVariant &value);

/// The image of the shared image list at index (installed by the image module).
QIcon sharedImage(int index);
void setImageProvider(std::function<QIcon(int index)> provider);

/// The key a lookup compares: integral numbers of any width compare equal.
QString lookupKeyString(const QVariant &key);

} // namespace kest::ui
