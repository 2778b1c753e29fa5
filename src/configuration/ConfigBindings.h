#pragma once

// Small pieces shared by the configuration window and its pages: editors bound
// to a field of a dataset (the configuration row mostly), the question asked
// over a dataset with pending edits, and the error box of a failed handler.

#include <QObject>
#include <QString>

#include <exception>
#include <functional>

class QCheckBox;
class QLineEdit;

namespace kest::db {
class PgQuery;
}

namespace kest::ui {
class MaskedLineEdit;
}

namespace kest::configuration {

/// True while the dataset has a row being edited or inserted.
bool HasPendingEdits(const kest::db::PgQuery *query);
/// Posts the dataset when it has pending edits (errors reach the caller).
void PostIfEditing(kest::db::PgQuery *query);
/// Cancels the dataset's pending edits.
void CancelIfEditing(kest::db::PgQuery *query);
/// With pending edits, asks question (warning, Yes/No/Cancel): Yes posts (a failed
/// post throws), No cancels, Cancel sets CanClose to false.
void AskPendingEdits(kest::db::PgQuery *query, const QString &question, bool &CanClose);

/// Shows the application's error box for a failed call.
void ShowConfigError(const std::exception &error);
/// Runs a handler, showing its error instead of letting it escape the event loop.
/// Returns false when it failed.
bool Guarded(const std::function<void()> &handler);

/// Keeps an editor and a field of a dataset in step: what the user types goes
/// into the current row (put in edit state first), and the editor shows the
/// field again whenever the dataset opens, moves, posts or cancels. The link
/// lives as long as the editor.
class FieldLink : public QObject
{
    Q_OBJECT
public:
    /// A text box on a text field.
    static FieldLink *text(QLineEdit *edit, kest::db::PgQuery *query, const QString &field);
    /// A masked box on a text field.
    static FieldLink *masked(kest::ui::MaskedLineEdit *edit, kest::db::PgQuery *query, const QString &field);
    /// A text box on a number field shown through a display pattern; a typed text
    /// that is no number leaves the field as it was; an empty box is NULL. With
    /// minimum < maximum a typed number is brought into that range.
    static FieldLink *number(QLineEdit *edit, kest::db::PgQuery *query, const QString &field,
                             const QString &displayFormat, double minimum = 0, double maximum = 0);
    /// A check box on a Boolean field.
    static FieldLink *check(QCheckBox *box, kest::db::PgQuery *query, const QString &field);

    ~FieldLink() override;

    /// Shows the field's value again.
    void reload();
    /// Writes a value into the field as the user's typing would.
    void write(const QVariant &value);

private:
    FieldLink(QObject *editor, kest::db::PgQuery *query, const QString &field);

    kest::db::PgQuery *m_query;
    QString m_field;
    int m_listener = -1;
    bool m_writing = false;
    std::function<void()> m_load;
};

} // namespace kest::configuration
