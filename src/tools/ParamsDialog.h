#pragma once

// The parameter dialog of the two query tools: one row per parameter (its label, and an
// input chosen by its type), "Annuler" and "Ok". Each tool says which proposed values are
// shown and where a lookup's choices come from; the dialog gives back the values to bind.

#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

class QDialog;
class QObject;
class QWidget;

namespace kest::db {
class PgConnection;
}

namespace kest::tools {

/// One parameter as the dialog shows it.
struct DialogParam {
    QString libelle;
    /// "str", "int", "dbl", "dat", "boo"; with listSql set, a lookup; anything else has no input.
    QString typ;
    /// The value proposed in the input (null: none).
    QVariant proposed;
    /// Lookups: the statement of the choices (an `id` column and a text column).
    QString listSql;
    bool isLookup = false;
    /// Lookups: the text column shown; when the list has no column of that name, "name".
    QString listText = QStringLiteral("name");
    // While the dialog is open: the input and the lookup's model.
    QWidget *editor = nullptr;
    QObject *datasrc = nullptr;
};

/// What an input holds after "Ok". `hasInput` is false for a type without an input.
struct DialogValue {
    bool hasInput = false;
    QVariant value; ///< null binds NULL
};

/// Builds the dialog (lookup lists opened on `lists`), runs it through `runner` (default:
/// modally) and, on "Ok", gives one value per parameter. False when cancelled. Throws what
/// building throws: a lookup list that fails, a proposed "dbl" or "boo" value that does not
/// convert. The params' editor and datasrc are cleared again before it returns.
bool RunParamsDialog(QWidget *parent, kest::db::PgConnection *lists, std::vector<DialogParam> &params,
                     std::vector<DialogValue> &values, const std::function<bool(QDialog &dialog)> &runner,
                     const std::function<void(QDialog &dialog)> &placed = {});

} // namespace kest::tools
