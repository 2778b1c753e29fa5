/*
 * Binds editors to the fields of a dataset and holds the posting, cancelling and error helpers
 * used around them. A FieldLink hands the user's typing to write(), which puts the current row in
 * edit state and sets the field; changes the dataset reports come back through reload() into the
 * editor. Edits then stay pending in the dataset until PostIfEditing, CancelIfEditing or
 * AskPendingEdits settles them.
 */
#include "configuration/ConfigBindings.h"

#include "core/DataModule.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DisplayFormat.h"
#include "platform/ui/MaskedLineEdit.h"

#include <QCheckBox>
#include <QLineEdit>

namespace kest::configuration {

using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::Dialogs;

bool HasPendingEdits(const PgQuery *query)
{
    return query && (query->state() == DatasetState::Edit || query->state() == DatasetState::Insert);
}

void PostIfEditing(PgQuery *query)
{
    if (HasPendingEdits(query))
        query->post();
}

void CancelIfEditing(PgQuery *query)
{
    if (HasPendingEdits(query))
        query->cancel();
}

// CanClose is lowered here but never raised, so one flag can pass through several calls and an
// earlier refusal stands.
void AskPendingEdits(PgQuery *query, const QString &question, bool &CanClose)
{
    if (!HasPendingEdits(query))
        return;
    switch (Dialogs::confirm(question, Dialogs::Buttons::YesNoCancel, {}, Dialogs::Icon::Warning)) {
    case Dialogs::Answer::Yes: query->post(); break;
    case Dialogs::Answer::No: query->cancel(); break;
    default: CanClose = false; break;
    }
}

void ShowConfigError(const std::exception &error)
{
    Dialogs::error(kest::core::ErrorText(error));
}

bool Guarded(const std::function<void()> &handler)
{
    // Exceptions derived from std::exception stop here; any other type still reaches the caller.
    try {
        handler();
        return true;
    } catch (const std::exception &e) {
        ShowConfigError(e);
        return false;
    }
}

FieldLink::FieldLink(QObject *editor, PgQuery *query, const QString &field)
    : QObject(editor)
    , m_query(query)
    , m_field(field)
{
    m_listener = m_query->addListener([this](const kest::db::PgQueryChange &change) {
        using K = kest::db::PgQueryChange;
        // The dataset may go before the editor. Dropping the pointer keeps the destructor from
        // calling removeListener() on it, and write() and the load functions treat null as having
        // no row.
        if (change.kind == K::Destroyed) {
            m_query = nullptr;
            return;
        }
        // A notification raised while write() runs is ignored: reloading then would replace the
        // text under the user's cursor, for instance turning a half typed number into its display
        // pattern.
        if (m_writing)
            return;
        if (change.kind == K::Reset || change.kind == K::RowChanged || change.kind == K::Scrolled
            || change.kind == K::Inserted || change.kind == K::Removed)
            reload();
    });
}

FieldLink::~FieldLink()
{
    if (m_query)
        m_query->removeListener(m_listener);
}

void FieldLink::reload()
{
    if (m_load)
        m_load();
}

void FieldLink::write(const QVariant &value)
{
    if (!m_query || !m_query->isActive() || m_query->recordCount() == 0)
        return;
    m_writing = true;
    const bool ok = Guarded([&] {
        if (m_query->state() == DatasetState::Browse)
            m_query->edit();
        m_query->setValue(m_field, value);
    });
    m_writing = false;
    // A refused value must not stay on screen, so the editor goes back to what the field holds.
    if (!ok)
        reload();
}

namespace {
// Without an open dataset, a row or such a field this gives an invalid QVariant, whose isNull() is
// true, so the editors show an empty text or an unchecked box.
QVariant currentValue(const PgQuery *query, const QString &field)
{
    if (!query || !query->isActive() || query->recordCount() == 0 || query->fieldIndex(field) < 0)
        return {};
    return query->value(field);
}
} // namespace

FieldLink *FieldLink::text(QLineEdit *edit, PgQuery *query, const QString &field)
{
    auto *link = new FieldLink(edit, query, field);
    link->m_load = [edit, link] {
        const QVariant v = currentValue(link->m_query, link->m_field);
        edit->setText(v.isNull() ? QString() : v.toString());
    };
    connect(edit, &QLineEdit::textEdited, link, [link](const QString &t) { link->write(t); });
    link->reload();
    return link;
}

FieldLink *FieldLink::masked(kest::ui::MaskedLineEdit *edit, PgQuery *query, const QString &field)
{
    auto *link = new FieldLink(edit, query, field);
    link->m_load = [edit, link] {
        const QVariant v = currentValue(link->m_query, link->m_field);
        edit->setText(v.isNull() ? QString() : v.toString());
    };
    connect(edit, &kest::ui::MaskedLineEdit::textEdited, link, [link](const QString &t) { link->write(t); });
    link->reload();
    return link;
}

FieldLink *FieldLink::number(QLineEdit *edit, PgQuery *query, const QString &field, const QString &displayFormat,
                             double minimum, double maximum)
{
    auto *link = new FieldLink(edit, query, field);
    link->m_load = [edit, link, displayFormat] {
        const QVariant v = currentValue(link->m_query, link->m_field);
        edit->setText(v.isNull() ? QString() : kest::ui::formatDisplay(v.toDouble(), displayFormat));
    };
    connect(edit, &QLineEdit::textEdited, link, [link, minimum, maximum](const QString &t) {
        const auto v = kest::ui::parseTypedNumber(t, false);
        if (!v)
            return;
        if (v->isNull()) {
            link->write(QVariant());
            return;
        }
        double number = v->toDouble();
        // The range applies at each keystroke: with 1 to 100, typing 250 writes 2, then 25, then
        // 100, while the box still reads 250 until editing ends. Equal limits, such as 0 and 0,
        // mean no range.
        if (minimum < maximum)
            number = qBound(minimum, number, maximum);
        link->write(number);
    });
    // The pattern comes back once the user leaves the box.
    connect(edit, &QLineEdit::editingFinished, link, &FieldLink::reload);
    link->reload();
    return link;
}

FieldLink *FieldLink::check(QCheckBox *box, PgQuery *query, const QString &field)
{
    auto *link = new FieldLink(box, query, field);
    link->m_load = [box, link] {
        const QVariant v = currentValue(link->m_query, link->m_field);
        // setChecked() would otherwise emit toggled() to whoever listens to the box; the user's
        // own clicks arrive through clicked().
        const QSignalBlocker block(box);
        box->setChecked(!v.isNull() && v.toBool());
    };
    connect(box, &QCheckBox::clicked, link, [link](bool on) { link->write(on); });
    link->reload();
    return link;
}

} // namespace kest::configuration
