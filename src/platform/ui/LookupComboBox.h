#pragma once

#include "EditProperties.h"

#include <QComboBox>
#include <QPointer>
#include <QVariant>

class QSortFilterProxyModel;
class QStandardItemModel;

namespace kest::ui {

/// The lookup combo box of every window: shows the display text of a key
/// taken from a list model (or a fixed list), reads "<NULL>" for a NULL
/// value, and never changes its value on a mouse-wheel turn.
class LookupComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit LookupComboBox(QWidget *parent = nullptr);
    ~LookupComboBox() override;

    /// The text shown for NULL.
    static QString nullText() { return QStringLiteral("<NULL>"); }

    void setLookup(const LookupList &lookup);
    const LookupList &lookup() const { return m_lookup; }

    /// The key chosen (NULL when none).
    QVariant value() const { return m_value; }
    /// Takes the text typed in the box, if any, as the value (the key of its entry,
    /// the text itself with free text, else the value is shown again) and returns
    /// the value. Emits nothing: for whoever reads the box before it closes.
    QVariant takeTypedText();
    /// Chooses the entry of a key; a key of no entry shows as NULL, or as
    /// itself with free text.
    void setValue(const QVariant &key);
    void clearValue() { setValue(QVariant()); }

    /// The text the box shows: the entry's text, or "<NULL>".
    QString displayText() const;

    /// Binds the box to a field of one record: it shows the field's value
    /// and writes the user's choices into it. nullptr unbinds.
    void setDataBinding(QAbstractItemModel *record, int row, const QString &field);

    /// Delete clears the value (on by default).
    void setClearOnDelete(bool on) { m_clearOnDelete = on; }

    void showPopup() override;
    void hidePopup() override;

Q_SIGNALS:
    /// The user chose another value (not emitted by setValue).
    void valueChanged(const QVariant &key);
    /// The user chose an entry of the list, the value's own or another (after
    /// valueChanged when the value changed; not emitted by setValue).
    void chosen(const QVariant &key);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void rebuildModel();
    void showValue();
    void chooseRow(int comboRow);
    /// Takes the typed text; true when the value changed.
    bool commitTypedText();
    int comboRowOfKey(const QVariant &key) const;
    QVariant keyOfComboRow(int comboRow) const;

    void readBinding();

    LookupList m_lookup;
    QVariant m_value;
    QPointer<QAbstractItemModel> m_record;
    int m_recordRow = 0;
    QString m_recordField;
    QSortFilterProxyModel *m_proxy = nullptr;
    QStandardItemModel *m_items = nullptr;
    QMetaObject::Connection m_listReset; ///< the list model's reset
    QSize m_popupSize; ///< the size the user gave a resizable drop-down
    QPointer<QWidget> m_grip;
    bool m_clearOnDelete = true;
    bool m_updating = false;
};

} // namespace kest::ui
