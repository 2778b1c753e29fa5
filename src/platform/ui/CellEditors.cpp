/*
 * Builds the widgets that edit a cell and carries values in and out of them. createCellEditor
 * makes one for a given kind and wraps it in a frame when it has visible buttons; callers hold
 * that outer widget, and the functions that look at its content unwrap it first.
 * setCellEditorValue loads a value, and cellEditorValue reads it back with three outcomes: a
 * value, a null QVariant for NULL, or nullopt for text that cannot be read. UnreadableEditorGuard
 * acts on the last outcome by refusing the commit, telling the user and keeping the editor open.
 */
#include "CellEditors.h"

#include "LookupComboBox.h"
#include "Dialogs.h"
#include "ModelFields.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DbError.h"
#include "l10n/LanguageManager.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QValidator>

namespace kest::ui {

namespace {

/// An editor with buttons at its right.
class EditorFrame : public QWidget
{
public:
    using QWidget::QWidget;
    // The editor proper, set by createCellEditor. Values are read from and written to this widget,
    // never to the frame around it.
    QWidget *inner = nullptr;
};

/// A line edit for dates, date-times or times; empty means NULL.
class DateLineEdit : public QLineEdit
{
public:
    DateLineEdit(EditorKind kind, QWidget *parent)
        : QLineEdit(parent)
        , m_kind(kind)
    {
        retranslate();
        connect(&l10n::LanguageManager::instance(), &l10n::LanguageManager::languageChanged, this,
                [this] { retranslate(); });
        if (kind != EditorKind::Time) {
            QAction *pick = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
            connect(pick, &QAction::triggered, this, [this] { openCalendar(); });
        }
    }

    // Changes only the hint shown in the empty field. The formats that setValue writes and value()
    // reads are fixed, so a change of language cannot make text already entered unreadable.
    void retranslate()
    {
        setPlaceholderText(
            m_kind == EditorKind::Time       ? LangText(QStringLiteral("@CellEditors.Str_TimeMask"), QStringLiteral("hh:mm:ss"))
            : m_kind == EditorKind::DateTime ? LangText(QStringLiteral("@CellEditors.Str_DateTimeMask"), QStringLiteral("jj/mm/aaaa hh:mm"))
                                             : LangText(QStringLiteral("@CellEditors.Str_DateMask"), QStringLiteral("jj/mm/aaaa")));
    }

    void setValue(const QVariant &v)
    {
        if (isNull(v))
            setText({});
        else if (m_kind == EditorKind::Time)
            setText(v.toTime().toString(QStringLiteral("hh:mm:ss")));
        else if (m_kind == EditorKind::DateTime)
            setText(v.toDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
        else
            setText(v.toDate().toString(QStringLiteral("dd/MM/yyyy")));
    }

    // Tries a list of formats in turn and takes the first that fits. Empty text gives a null
    // QVariant, which is a valid answer; nullopt means that no format fits, and the two must stay
    // distinct for callers.
    std::optional<QVariant> value() const
    {
        const QString t = text().trimmed();
        if (t.isEmpty())
            return QVariant();
        if (m_kind == EditorKind::Time) {
            for (const char *f : {"hh:mm:ss", "h:mm:ss", "hh:mm", "h:mm"}) {
                const QTime time = QTime::fromString(t, QLatin1String(f));
                if (time.isValid())
                    return QVariant(time);
            }
            return std::nullopt;
        }
        // If no format with a time fits, control goes on to the date formats below, so a day alone
        // is accepted here too and gets the time 00:00.
        if (m_kind == EditorKind::DateTime) {
            for (const char *f : {"dd/MM/yyyy hh:mm:ss", "dd/MM/yyyy hh:mm", "d/M/yyyy h:mm", "yyyy-MM-dd hh:mm:ss"}) {
                const QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
                if (dt.isValid())
                    return QVariant(dt);
            }
        }
        for (const char *f : {"dd/MM/yyyy", "d/M/yyyy", "dd/MM/yy", "d/M/yy", "yyyy-MM-dd", "ddMMyyyy"}) {
            QDate date = QDate::fromString(t, QLatin1String(f));
            if (!date.isValid())
                continue;
            // Two-digit years read as this century's or the last one's.
            const QByteArray format(f);
            // Qt reads a two-digit year as 19yy, and years before 1950 are moved up a century:
            // 5/3/24 is read as 1924 and becomes 2024, while 5/3/55 stays 1955. The test on "yyyy"
            // leaves a year typed in full, such as 1920, as it is.
            if (format.endsWith("yy") && !format.endsWith("yyyy") && date.year() < 1950)
                date = date.addYears(100);
            if (m_kind == EditorKind::DateTime)
                return QVariant(QDateTime(date, QTime(0, 0)));
            return QVariant(date);
        }
        return std::nullopt;
    }

private:
    void openCalendar()
    {
        auto *cal = new QCalendarWidget(this);
        cal->setWindowFlags(Qt::Popup);
        cal->setAttribute(Qt::WA_DeleteOnClose);
        // Empty or unreadable text leaves the calendar on its own starting date, which is today.
        const std::optional<QVariant> v = value();
        if (v && !isNull(*v))
            cal->setSelectedDate(v->toDate());
        connect(cal, &QCalendarWidget::clicked, this, [this, cal](const QDate &date) {
            // The pick goes through setValue, so the text has the same format as a loaded value
            // and value() can read it back. The calendar is a popup that deletes itself on
            // closing, and the focus then returns to the field.
            setValue(m_kind == EditorKind::DateTime ? QVariant(QDateTime(date, QTime(0, 0))) : QVariant(date));
            cal->close();
            setFocus();
        });
        cal->move(mapToGlobal(QPoint(0, height())));
        cal->show();
    }

    EditorKind m_kind;
};

// Floating-point numbers are written with a decimal comma and at most 15 significant digits, which
// hides binary rounding: 0.1 + 0.2 shows as 0,3 and not 0,30000000000000004. parseTypedNumber
// turns the comma back into a point.
QString numberForEdit(const QVariant &v)
{
    if (isNull(v))
        return {};
    if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float) {
        QString s = QString::number(v.toDouble(), 'g', 15);
        s.replace(u'.', u',');
        return s;
    }
    return v.toString();
}

/// A picture held as the bytes of its file; Backspace or Delete empties it.
class PictureBox : public QLabel
{
public:
    PictureBox(int height, std::function<void(QWidget *)> changed, QWidget *parent)
        : QLabel(parent)
        , m_height(height)
        , m_changed(std::move(changed))
    {
        setObjectName(QStringLiteral("kestPictureEdit"));
        setFocusPolicy(Qt::StrongFocus);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setAutoFillBackground(true);
    }

    // Keeps the file's bytes as the value and uses the scaled pixmap for display only, so showing
    // a picture never changes what is written back. It does not call m_changed, so loading a cell
    // causes no commit.
    void setValue(const QVariant &v)
    {
        m_value = isNull(v) ? QVariant() : QVariant(v.toByteArray());
        const QPixmap picture = pictureOf(m_value);
        // Without a configured height the picture is fitted to the widget's present height, with 1
        // as the least so that the scaling never gets zero.
        const int h = m_height > 0 ? m_height : qMax(1, height());
        setPixmap(picture.isNull() ? QPixmap() : picture.scaledToHeight(h, Qt::SmoothTransformation));
    }
    QVariant value() const { return m_value; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
            && event->modifiers() == Qt::NoModifier) {
            // The value is emptied before the callback runs, because the callback reads the editor
            // and must find NULL there. With a modifier held, the key goes to QLabel instead.
            setValue(QVariant());
            if (m_changed)
                m_changed(this);
            event->accept();
            return;
        }
        QLabel::keyPressEvent(event);
    }

private:
    int m_height;
    std::function<void(QWidget *)> m_changed;
    QVariant m_value;
};

/// A drop-down of items with ticks; the drop-down stays open while items are ticked.
class CheckedComboBox : public QComboBox
{
public:
    CheckedComboBox(const EditProperties &props, QWidget *parent)
        : QComboBox(parent)
        , m_props(props)
    {
        setObjectName(QStringLiteral("kestCheckedCombo"));
        setModel(&m_items);
        if (props.lookup.dropDownRows > 0)
            setMaxVisibleItems(props.lookup.dropDownRows);
        fill(currentItems());
        // Qt runs the filter installed last first. Calling view() creates the drop-down with its
        // own filters, so this one comes ahead of them and sees the mouse release before it can
        // close the list.
        view()->viewport()->installEventFilter(this);
    }

    // Ticks are set by position. Items beyond the end of the returned states are unticked, so two
    // states for four items leave the last two clear; without a valueToStates function all are
    // unticked.
    void setValue(const QVariant &v)
    {
        const QList<bool> states = m_props.valueToStates ? m_props.valueToStates(v) : QList<bool>();
        for (int i = 0; i < m_items.rowCount(); ++i)
            m_items.item(i)->setCheckState(i < states.size() && states.at(i) ? Qt::Checked : Qt::Unchecked);
        update();
    }
    // Hands one state per item, in list order, to statesToValue. Without that function the result
    // is NULL, whatever is ticked.
    QVariant value() const
    {
        QList<bool> states;
        for (int i = 0; i < m_items.rowCount(); ++i)
            states.append(m_items.item(i)->checkState() == Qt::Checked);
        return m_props.statesToValue ? m_props.statesToValue(states) : QVariant();
    }
    /// Ticks item i (tests and the keyboard).
    void setChecked(int i, bool on)
    {
        if (QStandardItem *item = m_items.item(i))
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        update();
    }

    void showPopup() override
    {
        if (m_props.initPopup) {
            // The host rebuilds the items; the ticks follow the items by key.
            const QVariant current = value();
            fill(m_props.initPopup());
            setValue(current);
        }
        QComboBox::showPopup();
    }

    // The texts of the ticked items in list order, or nullText when none is ticked.
    QString summary() const
    {
        QStringList texts;
        for (int i = 0; i < m_items.rowCount(); ++i)
            if (m_items.item(i)->checkState() == Qt::Checked)
                texts.append(m_items.item(i)->text());
        return texts.isEmpty() ? m_props.nullText : texts.join(QStringLiteral(", "));
    }

protected:
    // Swallowing the release keeps the drop-down open, and also keeps the item delegate from
    // toggling the tick a second time. A release beside the items changes nothing but is swallowed
    // as well.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == view()->viewport() && event->type() == QEvent::MouseButtonRelease) {
            const QModelIndex i = view()->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            if (QStandardItem *item = m_items.itemFromIndex(i))
                item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            update();
            return true;
        }
        return QComboBox::eventFilter(watched, event);
    }
    // The combo's own current item plays no part in the value, so its text is replaced by the
    // summary before the usual drawing. Code that changes ticks must call update() to refresh it.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        option.currentText = summary();
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }

private:
    QList<LookupItem> currentItems() const
    {
        QList<LookupItem> items;
        for (int i = 0; i < m_props.lookup.count(); ++i)
            items.append({m_props.lookup.keyAt(i), m_props.lookup.textAt(i)});
        return items;
    }
    // Replaces the items and leaves them all unticked, so a caller that wants to keep the ticks
    // must take value() before and call setValue() after, as showPopup does. The lookup in m_props
    // is replaced too, so that it describes the same rows as the list.
    void fill(const QList<LookupItem> &items)
    {
        m_items.clear();
        QList<LookupItem> list = items;
        m_props.lookup.items = list;
        m_props.lookup.model = nullptr;
        for (const LookupItem &it : list) {
            auto *item = new QStandardItem(it.text);
            item->setData(it.key, Qt::UserRole);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            m_items.appendRow(item);
        }
    }

    EditProperties m_props;
    QStandardItemModel m_items;
};

// Accepts the outer widget or a bare editor: anything but a frame is returned unchanged.
QWidget *innerOf(QWidget *editor)
{
    if (auto *frame = dynamic_cast<EditorFrame *>(editor))
        return frame->inner;
    return editor;
}

} // namespace

// The order decides: an explicit kind wins, then a lookup, then the type of the data. An integer
// column with a lookup therefore gets a drop-down and not a number field. Bool and floating types
// are handled before the general numeric test, which would otherwise give them an integer editor
// if it counts them.
EditorKind resolveEditorKind(const EditProperties &edit, int type)
{
    if (edit.kind != EditorKind::Auto)
        return edit.kind;
    if (edit.lookup.isSet())
        return EditorKind::Lookup;
    switch (type) {
    case QMetaType::Bool: return EditorKind::Check;
    case QMetaType::QDate: return EditorKind::Date;
    case QMetaType::QDateTime: return EditorKind::DateTime;
    case QMetaType::QTime: return EditorKind::Time;
    case QMetaType::Double:
    case QMetaType::Float: return EditorKind::Number;
    default: break;
    }
    return isNumericType(type) ? EditorKind::Integer : EditorKind::Text;
}

// Text for a button without an icon. A text button shows its whole caption, the arrow and ellipsis
// kinds show their sign whatever the caption, and other kinds show the caption's first letter.
QString editButtonGlyph(const EditButton &b)
{
    if (!b.caption.isEmpty() && b.kind == EditButton::Kind::Text)
        return b.caption;
    if (b.kind == EditButton::Kind::Down)
        return QStringLiteral("▾");
    if (b.kind == EditButton::Kind::Ellipsis)
        return QStringLiteral("…");
    return b.caption.left(1);
}

// Removes grouping spaces, including the no-break ones, and percent signs, then takes a comma or a
// point as the decimal mark: "1 234,5 %" gives 1234.5, since the percent sign does not divide by
// 100. Empty text gives NULL. "1.234,5" ends up with two points and gives nullopt, as does "12,5"
// when an integer is asked for.
std::optional<QVariant> parseTypedNumber(const QString &input, bool integer)
{
    QString t = input.trimmed();
    t.remove(u' ');
    t.remove(QChar(0x00A0));
    t.remove(QChar(0x202F));
    t.remove(u'%');
    if (t.isEmpty())
        return QVariant();
    t.replace(u',', u'.');
    bool ok = false;
    if (integer) {
        const qlonglong v = t.toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    const double v = t.toDouble(&ok);
    return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
}

QWidget *createCellEditor(QWidget *parent, EditorKind kind, const EditProperties &props,
                          std::function<void(QWidget *)> commitNow, std::function<void(int)> onButton)
{
    // These kinds have no editor widget here, so callers must expect a null result.
    if (kind == EditorKind::Check || kind == EditorKind::Button || kind == EditorKind::Image)
        return nullptr;
    // Holds positions in props.buttons, not a new numbering. If button 0 is hidden and button 1
    // shown, a click on the one visible button still reports 1 to onButton.
    QList<int> buttons;
    for (int i = 0; i < props.buttons.size(); ++i)
        if (props.buttons.at(i).visible)
            buttons.append(i);
    EditorFrame *frame = nullptr;
    QWidget *host = parent;
    if (!buttons.isEmpty()) {
        frame = new EditorFrame(parent);
        frame->setAutoFillBackground(true);
        host = frame;
    }
    QWidget *editor = nullptr;
    switch (kind) {
    case EditorKind::Integer:
    case EditorKind::Number: {
        auto *e = new QLineEdit(host);
        e->setAlignment(Qt::AlignRight);
        e->setValidator(new QRegularExpressionValidator(
            QRegularExpression(kind == EditorKind::Integer ? QStringLiteral("^-?[0-9  ]*$")
                                                           : QStringLiteral("^-?[0-9  ]*([.,][0-9]*)?\\s*%?$")),
            e));
        editor = e;
        break;
    }
    case EditorKind::Date:
    case EditorKind::DateTime:
    case EditorKind::Time:
        editor = new DateLineEdit(kind, host);
        break;
    case EditorKind::Lookup: {
        auto *combo = new LookupComboBox(host);
        combo->setLookup(props.lookup);
        combo->setClearOnDelete(props.clearOnDelete);
        // A choice is written at once, so that the record follows it while
        // the editor is still open.
        QWidget *outer = frame ? static_cast<QWidget *>(frame) : combo;
        // Connected after setLookup, so filling the list cannot trigger a commit. The callback
        // gets the outer widget, the one this function returns, and not the combo inside a frame.
        QObject::connect(combo, &LookupComboBox::valueChanged, combo, [commitNow, outer] {
            if (commitNow)
                commitNow(outer);
        });
        editor = combo;
        break;
    }
    case EditorKind::Combo: {
        auto *combo = new QComboBox(host);
        combo->setEditable(props.lookup.freeText);
        for (int i = 0; i < props.lookup.count(); ++i)
            combo->addItem(props.lookup.textAt(i));
        if (props.lookup.dropDownRows > 0)
            combo->setMaxVisibleItems(props.lookup.dropDownRows);
        editor = combo;
        break;
    }
    case EditorKind::Memo:
        editor = new QPlainTextEdit(host);
        break;
    case EditorKind::Picture:
        // An emptied picture is written at once, as a choice of a lookup is.
        editor = new PictureBox(props.pictureHeight, [commitNow](QWidget *box) {
            // With buttons the box's parent is the frame, which is the widget the caller knows;
            // without them it is the box itself.
            QWidget *outer = dynamic_cast<EditorFrame *>(box->parentWidget()) ? box->parentWidget() : box;
            if (commitNow)
                commitNow(outer);
        }, host);
        break;
    case EditorKind::CheckedCombo:
        editor = new CheckedComboBox(props, host);
        break;
    case EditorKind::Masked: {
        auto *e = new QLineEdit(host);
        e->setObjectName(QStringLiteral("kestMaskedEdit"));
        // The validator lets through only texts that can still become a match.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(props.inputPattern), e));
        e->setPlaceholderText(props.placeholder);
        editor = e;
        break;
    }
    default: {
        auto *e = new QLineEdit(host);
        limitTextLength(e, props.maxLength);
        editor = e;
        break;
    }
    }
    if (!frame)
        return editor;
    frame->inner = editor;
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(editor, 1);
    // Focus given to the frame goes on to the editor, so callers can treat both forms alike.
    frame->setFocusProxy(editor);
    for (int i : std::as_const(buttons)) {
        const EditButton &b = props.buttons.at(i);
        auto *tb = new QToolButton(frame);
        const QIcon icon = b.imageIndex >= 0 ? sharedImage(b.imageIndex) : b.icon;
        if (!icon.isNull() && b.kind != EditButton::Kind::Text)
            tb->setIcon(icon);
        else
            tb->setText(editButtonGlyph(b));
        tb->setToolTip(b.hint.isEmpty() ? b.caption : b.hint);
        // A click must not take the focus out of the editor, since losing it can end the editing
        // before the button's handler has run.
        tb->setFocusPolicy(Qt::NoFocus);
        tb->setEnabled(b.enabled);
        if (b.width > 0)
            tb->setFixedWidth(b.width);
        tb->setObjectName(QStringLiteral("editbutton_") + QString::number(i));
        QObject::connect(tb, &QToolButton::clicked, frame, [commitNow, onButton, frame, i] {
            // The handler may open a window; the editor's value is written first.
            if (commitNow)
                commitNow(frame);
            if (onButton)
                onButton(i);
        });
        row->addWidget(tb);
    }
    return frame;
}

// The order of the tests matters: the first match wins, and the special editors are also a
// QComboBox or a QLineEdit. Tested later, a CheckedComboBox would be handled as a plain combo and
// a date field as plain text. The local classes have no Q_OBJECT, hence dynamic_cast.
void setCellEditorValue(QWidget *editor, EditorKind kind, const QVariant &v)
{
    QWidget *w = innerOf(editor);
    if (auto *picture = dynamic_cast<PictureBox *>(w)) {
        picture->setValue(v);
    } else if (auto *ticks = dynamic_cast<CheckedComboBox *>(w)) {
        ticks->setValue(v);
    } else if (auto *combo = dynamic_cast<LookupComboBox *>(w)) {
        combo->setValue(v);
    } else if (auto *date = dynamic_cast<DateLineEdit *>(w)) {
        date->setValue(v);
    } else if (auto *combo2 = qobject_cast<QComboBox *>(w)) {
        const int i = combo2->findText(v.toString());
        if (i >= 0)
            combo2->setCurrentIndex(i);
        else if (combo2->isEditable())
            combo2->setEditText(v.toString());
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(w)) {
        memo->setPlainText(v.toString());
    } else if (auto *line = qobject_cast<QLineEdit *>(w)) {
        line->setText(kind == EditorKind::Number || kind == EditorKind::Integer ? numberForEdit(v) : v.toString());
    }
}

// Tests the types in the same order as setCellEditorValue, for the same reason. Plain text, memo
// and combo editors return an empty string when empty, while number, date and masked editors
// return NULL.
std::optional<QVariant> cellEditorValue(QWidget *editor, EditorKind kind)
{
    QWidget *w = innerOf(editor);
    if (auto *picture = dynamic_cast<PictureBox *>(w))
        return picture->value();
    if (auto *ticks = dynamic_cast<CheckedComboBox *>(w))
        return ticks->value();
    if (auto *combo = dynamic_cast<LookupComboBox *>(w))
        return combo->takeTypedText();
    if (auto *date = dynamic_cast<DateLineEdit *>(w))
        return date->value();
    if (auto *combo2 = qobject_cast<QComboBox *>(w))
        return QVariant(combo2->currentText());
    if (auto *memo = qobject_cast<QPlainTextEdit *>(w))
        return QVariant(memo->toPlainText());
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        if (kind == EditorKind::Number || kind == EditorKind::Integer)
            return parseTypedNumber(line->text(), kind == EditorKind::Integer);
        if (kind == EditorKind::Masked) {
            if (line->text().isEmpty())
                return QVariant();
            // The validator lets unfinished text stand while typing, so a full match is checked
            // again here. An incomplete entry gives nullopt and is not written. validate() takes
            // its text by reference and may change it, so it works on a copy.
            QString text = line->text();
            int pos = 0;
            const QValidator *v = line->validator();
            if (v && v->validate(text, pos) != QValidator::Acceptable)
                return std::nullopt;
        }
        return QVariant(line->text());
    }
    return std::nullopt;
}

bool isMemoEditor(QWidget *editor)
{
    return qobject_cast<QPlainTextEdit *>(innerOf(editor)) != nullptr;
}

// The text as the user sees it, unparsed, for showing an entry that could not be read. Editors
// without text, such as a picture, give an empty string.
QString cellEditorText(QWidget *editor)
{
    QWidget *w = innerOf(editor);
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(w))
        return memo->toPlainText();
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text();
    return {};
}

void limitTextLength(QLineEdit *edit, int maxLength)
{
    // A validator sees every change, typed or pasted, before the text is taken, and
    // may shorten it: what comes last (before the cursor) is what goes.
    class LengthLimit : public QValidator
    {
    public:
        LengthLimit(int max, QLineEdit *edit) : QValidator(edit), m_max(max), m_edit(edit) {}
        State validate(QString &input, int &pos) const override
        {
            // Cuts the excess just before the cursor, so older text on both sides survives. With a
            // limit of 5, pasting XY after "ab" in "abcde" gives "abXYcde" with the cursor at 4;
            // the excess is 2, so positions 2 and 3 go and "abcde" is left with the cursor at 2.
            const qsizetype excess = input.size() - m_max;
            if (excess <= 0)
                return Acceptable;
            const qsizetype from = qMax<qsizetype>(0, pos - excess);
            input.remove(from, qMin<qsizetype>(excess, input.size() - from));
            if (input.size() > m_max)
                input.truncate(m_max);
            pos = int(qMin<qsizetype>(from, input.size()));
            if (excess > 1) {
                // More than a key press: a paste. Said once the editor has its text.
                QPointer<QLineEdit> edit = m_edit;
                const int max = m_max;
                // Deferred until the event loop runs again, because this is called in the middle
                // of a change to the text. A single key too many is dropped without a message.
                QTimer::singleShot(0, edit, [edit, max] {
                    if (edit)
                        Dialogs::message(Fmt(l10n::LangText(QStringLiteral("@CellEditors.Warn_TextCut"),
                                                            QStringLiteral("Le texte dépasse %d caractères : "
                                                                           "sa fin a été coupée.")),
                                             max),
                                         Dialogs::Icon::Warning, {}, edit);
                });
            }
            return Acceptable;
        }

    private:
        int m_max;
        QLineEdit *m_edit;
    };
    if (!edit)
        return;
    // The limit is found again by its object name, and an unchanged length returns early, so this
    // can be called repeatedly for the same edit. A length of zero or less removes an earlier
    // limit and sets none.
    auto *old = edit->findChild<QValidator *>(QStringLiteral("kestLengthLimit"), Qt::FindDirectChildrenOnly);
    if (old && old->property("max").toInt() == maxLength)
        return;
    delete old;
    if (maxLength <= 0)
        return;
    auto *limit = new LengthLimit(maxLength, edit);
    limit->setObjectName(QStringLiteral("kestLengthLimit"));
    limit->setProperty("max", maxLength);
    // The edit's own limit would cut a paste before the validator sees it, and no message would
    // follow, so it is put back to Qt's default maximum. An edit has one validator at a time: this
    // one replaces any other.
    edit->setMaxLength(32767);
    edit->setValidator(limit);
}

// A persistent index follows its cell when rows are inserted or moved, and turns invalid if the
// row is removed. keepOpen relies on both to find the cell again later.
void setEditorIndex(QWidget *editor, const QModelIndex &index)
{
    editor->setProperty("kestEditIndex", QVariant::fromValue(QPersistentModelIndex(index)));
}

QPersistentModelIndex editorIndex(QWidget *editor)
{
    return editor ? editor->property("kestEditIndex").value<QPersistentModelIndex>() : QPersistentModelIndex();
}

// Answers whether the editor's value may be written. Unreadable text is reported with the entry
// and the kind expected, and the editor is remembered in m_refused so that allowClose keeps it
// open. A later readable value clears that mark.
bool UnreadableEditorGuard::allowCommit(QAbstractItemView *view, QWidget *editor, EditorKind kind,
                                        const QString &caption)
{
    // The message can move the focus and so cause another commit request; refusing it here
    // prevents a second message on top of the first.
    if (m_reporting)
        return false;
    if (cellEditorValue(editor, kind)) {
        m_refused = nullptr;
        return true;
    }
    m_refused = editor;
    m_reporting = true;
    const auto done = qScopeGuard([this] { m_reporting = false; });
    Dialogs::message(db::conversionFailedText(caption, cellEditorText(editor), editorKindWord(kind)),
                     Dialogs::Icon::Warning, {}, view);
    keepOpen(view, editor);
    return false;
}

// A refused editor stays open until its text can be read, or until the user gives up:
// RevertModelCache, the hint sent on Escape, closes it even then. While a message is being
// reported, other editors are held open as well.
bool UnreadableEditorGuard::allowClose(QAbstractItemView *view, QWidget *editor,
                                       QAbstractItemDelegate::EndEditHint hint)
{
    if (editor && hint != QAbstractItemDelegate::RevertModelCache && (m_reporting || editor == m_refused)) {
        keepOpen(view, editor);
        return false;
    }
    if (editor == m_refused)
        m_refused = nullptr;
    return true;
}

void UnreadableEditorGuard::keepOpen(QAbstractItemView *view, QWidget *editor)
{
    // The cell left for another one comes back, with the text to correct.
    const QPersistentModelIndex index = editorIndex(editor);
    QPointer<QAbstractItemView> v = view;
    // Runs after the view has finished its current change, which would otherwise move the current
    // cell away again. The editor is the timer's context, so the call is dropped if it is
    // destroyed first. NoUpdate brings the current cell back without touching the selection.
    QTimer::singleShot(0, editor, [v, editor, index] {
        if (v && index.isValid() && v->currentIndex() != index)
            v->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        editor->setFocus();
    });
}

// The word for what was expected, used in the refusal message. Kinds without a case of their own
// are called text.
QString editorKindWord(EditorKind kind)
{
    switch (kind) {
    case EditorKind::Date: return l10n::LangText(QStringLiteral("@CellEditors.Str_Date"), QStringLiteral("date"));
    case EditorKind::DateTime:
        return l10n::LangText(QStringLiteral("@CellEditors.Str_DateTime"), QStringLiteral("date et heure"));
    case EditorKind::Time: return l10n::LangText(QStringLiteral("@CellEditors.Str_Time"), QStringLiteral("heure"));
    case EditorKind::Integer:
        return l10n::LangText(QStringLiteral("@CellEditors.Str_Integer"), QStringLiteral("nombre entier"));
    case EditorKind::Number: return l10n::LangText(QStringLiteral("@CellEditors.Str_Number"), QStringLiteral("nombre"));
    case EditorKind::Masked:
        return l10n::LangText(QStringLiteral("@CellEditors.Str_Masked"), QStringLiteral("texte au format attendu"));
    default: break;
    }
    return l10n::LangText(QStringLiteral("@CellEditors.Str_Text"), QStringLiteral("texte"));
}

} // namespace kest::ui
