#pragma once

// Editors of the group window and its tabs bound to the group row: a change goes to
// the row at once (putting it in edit state), and every change of the row that did
// not come from an editor shows in them all again. Nothing is posted here: the window
// posts the row at close, the temporary switch and the disc tab's copy post it.

#include "core/DataModule.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <vector>

namespace kest::groups::detail {

/// Runs a handler, showing the error of a failed call instead of letting it escape
/// the event loop. Returns false when it failed.
inline bool guarded(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception &e) {
        kest::ui::Dialogs::error(kest::core::ErrorText(e));
        return false;
    }
}

inline bool hasRow(const kest::db::PgQuery *q)
{
    return q && q->isActive() && q->recordCount() > 0;
}

inline bool hasPendingEdits(const kest::db::PgQuery *q)
{
    return q && (q->state() == kest::db::DatasetState::Edit || q->state() == kest::db::DatasetState::Insert);
}

class GroupRowEditors
{
public:
    explicit GroupRowEditors(kest::db::PgQuery *query) : m_query(query)
    {
        m_listener = m_query->addListener([this](const kest::db::PgQueryChange &change) {
            if (change.kind == kest::db::PgQueryChange::Destroyed) {
                m_query = nullptr;
                return;
            }
            if (!m_writing)
                read();
        });
    }
    ~GroupRowEditors()
    {
        if (m_query)
            m_query->removeListener(m_listener);
    }
    GroupRowEditors(const GroupRowEditors &) = delete;
    GroupRowEditors &operator=(const GroupRowEditors &) = delete;

    /// An editor of the kit's kind for a field (text, number, date, lookup, combo, memo).
    /// accept, when given, refuses a value: the stored one shows again.
    QWidget *add(const QString &field, kest::ui::EditorKind kind, const kest::ui::EditProperties &props = {},
                 std::function<bool(const QVariant &)> accept = {}, QWidget *parent = nullptr)
    {
        QWidget *w = kest::ui::createCellEditor(
            parent, kind, props,
            [this, field, kind, accept](QWidget *editor) { commit(editor, field, kind, accept); },
            props.onButtonClick);
        w->setObjectName(QStringLiteral("e_") + field);
        QWidget *inner = w;
        if (auto *frameInner = w->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
            frameInner && w->layout())
            inner = frameInner;
        if (auto *line = qobject_cast<QLineEdit *>(inner)) {
            QObject::connect(line, &QLineEdit::editingFinished, &m_context, [this, w, line, field, kind, accept] {
                if (line->isModified())
                    commit(w, field, kind, accept);
            });
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(inner)) {
            QObject::connect(memo, &QPlainTextEdit::textChanged, &m_context,
                             [this, w, field, kind, accept] { commit(w, field, kind, accept); });
        } else if (auto *combo = qobject_cast<QComboBox *>(inner); combo && kind == kest::ui::EditorKind::Combo) {
            QObject::connect(combo, &QComboBox::currentTextChanged, &m_context,
                             [this, w, field, kind, accept] { commit(w, field, kind, accept); });
        }
        m_entries.push_back({field, w, kind, [w, kind](const QVariant &v) { kest::ui::setCellEditorValue(w, kind, v); }});
        readOne(m_entries.back());
        return w;
    }

    QCheckBox *check(const QString &field, QWidget *parent = nullptr)
    {
        auto *box = new QCheckBox(parent);
        box->setObjectName(QStringLiteral("e_") + field);
        QObject::connect(box, &QCheckBox::clicked, &m_context, [this, field](bool on) {
            if (!m_reading)
                guarded([&] { setField(field, on); });
        });
        m_entries.push_back({field, box, kest::ui::EditorKind::Check, [box](const QVariant &v) { box->setChecked(v.toBool()); }});
        readOne(m_entries.back());
        return box;
    }

    /// Writes a field of the row; false when there is no row.
    bool setField(const QString &field, const QVariant &value)
    {
        if (!hasRow(m_query))
            return false;
        m_writing = true;
        try {
            if (m_query->state() == kest::db::DatasetState::Browse)
                m_query->edit();
            m_query->setValue(field, value);
        } catch (...) {
            m_writing = false;
            read();
            throw;
        }
        m_writing = false;
        read();
        return true;
    }

    void read()
    {
        for (Entry &e : m_entries)
            readOne(e);
    }

    QWidget *editor(const QString &field) const
    {
        for (const Entry &e : m_entries)
            if (e.field == field)
                return e.widget.data();
        return nullptr;
    }

private:
    struct Entry {
        QString field;
        QPointer<QWidget> widget;
        kest::ui::EditorKind kind;
        std::function<void(const QVariant &)> show;
    };

    QVariant value(const QString &field) const
    {
        if (!hasRow(m_query) || m_query->fieldIndex(field) < 0)
            return {};
        return m_query->field(field).value();
    }

    void readOne(Entry &e)
    {
        if (!e.widget)
            return;
        m_reading = true;
        e.show(value(e.field));
        if (auto *line = qobject_cast<QLineEdit *>(e.widget.data()))
            line->setModified(false);
        for (QLineEdit *line : e.widget->findChildren<QLineEdit *>())
            line->setModified(false);
        m_reading = false;
    }

    void commit(QWidget *editor, const QString &field, kest::ui::EditorKind kind,
                const std::function<bool(const QVariant &)> &accept)
    {
        if (m_reading || m_writing)
            return;
        std::optional<QVariant> v = kest::ui::cellEditorValue(editor, kind);
        if (v && v->typeId() == QMetaType::QString && v->toString().isEmpty())
            v = QVariant(); // an emptied text is no value
        if (!v || (accept && !accept(*v))) {
            read();
            return;
        }
        const QVariant old = value(field);
        if (kest::ui::isNull(old) ? kest::ui::isNull(*v) : (!kest::ui::isNull(*v) && old == *v))
            return;
        guarded([&] { setField(field, *v); });
    }

    QObject m_context;
    kest::db::PgQuery *m_query;
    std::vector<Entry> m_entries;
    int m_listener = -1;
    bool m_writing = false;
    bool m_reading = false;
};

} // namespace kest::groups::detail
