/*
 * Builds Qt editors for named dataset fields and keeps the two sides in step through a
 * FieldBinder. A change made by the user passes through write() into the current row; a
 * notification from the dataset passes through read() back into the registered editors. Two flags,
 * m_reading and m_writing, keep one direction from setting off the other. The editors are returned
 * without a parent, so the caller places them, and one created after the data was loaded stays
 * blank until the next notification or a direct read().
 */
#pragma once

// Editors bound to the fields of one dataset for the record windows of the
// disc groups and the film exploitations: typing writes into the current row
// (putting it in edit state), and the editors read the row again when the
// dataset moves or changes.

#include "core/Utils_UI.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/ModelFields.h"

#include <QDate>
#include <QDateEdit>
#include <QHash>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QSpinBox>

#include <functional>

namespace kest::groups::detail {

// Holds the query without owning it and the editors through QPointer, so either may be destroyed
// before the binder.
class FieldBinder : public QObject
{
public:
    FieldBinder(db::PgQuery *query, QObject *parent) : QObject(parent), m_query(query)
    {
        // Notices of a reset, insert or removal still to come are skipped because the rows have
        // not changed yet. Notices raised while write() runs are skipped too, so the editor being
        // typed in is not reloaded. Destroyed clears the pointer, which turns read() and write()
        // into no-ops and stops the destructor from calling a dead query.
        m_listener = m_query->addListener([this](const db::PgQueryChange &change) {
            if (change.kind == db::PgQueryChange::Destroyed)
                m_query = nullptr;
            else if (!m_writing && change.kind != db::PgQueryChange::AboutToReset
                     && change.kind != db::PgQueryChange::AboutToInsert
                     && change.kind != db::PgQueryChange::AboutToRemove)
                read();
        });
    }
    ~FieldBinder() override
    {
        if (m_query)
            m_query->removeListener(m_listener);
    }

    /// Called after each write (buttons follow the dataset's state).
    std::function<void()> onChange;
    /// Called before the first write into a dataset that has no row.
    std::function<void()> onEmptyWrite;

    QLineEdit *line(const QString &field, int maxLength = 0)
    {
        auto *e = new QLineEdit;
        e->setObjectName(QStringLiteral("E") + field);
        if (maxLength > 0)
            e->setMaxLength(maxLength);
        m_editors.insert(field, e);
        // textEdited fires for typing but not for setText(), so read() cannot come back through
        // here. Emptied text is written as NULL.
        connect(e, &QLineEdit::textEdited, this,
                [this, field](const QString &t) { write(field, t.isEmpty() ? QVariant() : QVariant(t)); });
        return e;
    }
    QPlainTextEdit *memo(const QString &field)
    {
        auto *m = new QPlainTextEdit;
        m->setObjectName(QStringLiteral("M") + field);
        m->setTabChangesFocus(true);
        m_editors.insert(field, m);
        // textChanged also fires when read() calls setPlainText(), hence the m_reading test.
        connect(m, &QPlainTextEdit::textChanged, this, [this, m, field] {
            if (!m_reading)
                write(field, m->toPlainText().isEmpty() ? QVariant() : QVariant(m->toPlainText()));
        });
        return m;
    }
    QSpinBox *spin(const QString &field, int minimum = 0, int maximum = 999999999)
    {
        auto *s = new QSpinBox;
        s->setObjectName(QStringLiteral("E") + field);
        s->setRange(minimum, maximum);
        m_editors.insert(field, s);
        connect(s, &QSpinBox::valueChanged, this, [this, field](int v) {
            if (!m_reading)
                write(field, v);
        });
        return s;
    }
    /// A date editor; the empty date (its minimum) stands for NULL. With asText the
    /// field holds the date as text ("dd/MM/yyyy").
    QDateEdit *date(const QString &field, bool asText = false)
    {
        auto *d = new QDateEdit;
        d->setObjectName(QStringLiteral("E") + field);
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        d->setMinimumDate(QDate(1900, 1, 1));
        // One space, because Qt treats an empty special text as none and would display 01/01/1900.
        d->setSpecialValueText(QStringLiteral(" "));
        // A new QDateEdit starts at another date. Setting the minimum before connecting makes it
        // blank without writing to the row.
        d->setDate(d->minimumDate());
        kest::TypeOverEmptyDate(d);
        m_editors.insert(field, d);
        if (asText)
            m_textDates.insert(field);
        connect(d, &QDateEdit::dateChanged, this, [this, d, field, asText](QDate v) {
            if (m_reading)
                return;
            if (v == d->minimumDate())
                write(field, QVariant());
            else
                write(field, asText ? QVariant(v.toString(QStringLiteral("dd/MM/yyyy"))) : QVariant(v));
        });
        return d;
    }

    // With no row, or a field missing from the result, the value is an invalid QVariant: text goes
    // blank, numbers to 0 and dates to the minimum.
    void read()
    {
        if (!m_query)
            return;
        m_reading = true;
        const bool row = m_query->isActive() && m_query->recordCount() > 0;
        for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it) {
            QWidget *w = it.value();
            if (!w)
                continue;
            const QVariant v = row && m_query->fieldIndex(it.key()) >= 0 ? m_query->value(it.key()) : QVariant();
            if (auto *l = qobject_cast<QLineEdit *>(w)) {
                // Setting equal text again would move the cursor to the end, so it is avoided.
                if (l->text() != v.toString())
                    l->setText(v.toString());
            } else if (auto *m = qobject_cast<QPlainTextEdit *>(w)) {
                if (m->toPlainText() != v.toString())
                    m->setPlainText(v.toString());
            } else if (auto *s = qobject_cast<QSpinBox *>(w)) {
                // The spin box clamps to its range, so NULL appears as 0, or as the minimum when
                // that is higher.
                s->setValue(v.toInt());
            } else if (auto *d = qobject_cast<QDateEdit *>(w)) {
                QDate date = m_textDates.contains(it.key())
                                 ? QDate::fromString(v.toString(), QStringLiteral("dd/MM/yyyy"))
                                 : v.toDate();
                d->setDate(date.isValid() ? date : d->minimumDate());
            }
        }
        m_reading = false;
    }

    // onEmptyWrite may insert a row, so the count is tested again afterwards; if there is still no
    // row, the value is dropped.
    void write(const QString &field, const QVariant &value)
    {
        if (m_reading || !m_query)
            return;
        if (!m_query->isActive())
            return;
        if (m_query->recordCount() == 0 && onEmptyWrite)
            onEmptyWrite();
        if (m_query->recordCount() == 0)
            return;
        m_writing = true;
        // Only Browse needs edit(); a row being inserted or edited keeps its state.
        if (m_query->state() == db::DatasetState::Browse)
            m_query->edit();
        m_query->setValue(field, value);
        m_writing = false;
        if (onChange)
            onChange();
    }

    QWidget *editor(const QString &field) const { return m_editors.value(field); }

private:
    db::PgQuery *m_query;
    int m_listener = -1;
    QHash<QString, QPointer<QWidget>> m_editors;
    // Fields whose dates are stored as text; read() parses them with the format date() writes, so
    // 5 March 2024 is "05/03/2024" both ways.
    QSet<QString> m_textDates;
    bool m_reading = false;
    bool m_writing = false;
};

/// A grid column of a field with its caption.
inline ui::ColumnDef column(const QString &field, const QString &caption)
{
    ui::ColumnDef def;
    def.field = field;
    def.caption = caption;
    return def;
}

/// True while the dataset's row is being edited or inserted.
inline bool editing(const db::PgQuery &q)
{
    return q.isActive() && q.state() != db::DatasetState::Browse;
}

} // namespace kest::groups::detail
