/*
 * Builds a dialog from a list of parameter descriptions, one row each, and returns what was
 * entered as typed values. A first loop picks an editor for each parameter, by isLookup and then
 * by typ, and stores it in the parameter. Once the dialog is accepted, a second loop makes the
 * same choice again to read each editor back. The two loops must stay in step: a type added to one
 * needs its counterpart in the other.
 */
#include "tools/ParamsDialog.h"

#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>

#include <climits>
#include <memory>

namespace kest::tools {

namespace {

QString lt(const char *key, const char *text)
{
    return LangText(QStringLiteral("@ParamsDialog.") + QLatin1String(key), QString::fromUtf8(text));
}

/// A proposed value read as a number; throws EConvertError when it is none.
double proposedFloat(const QVariant &v)
{
    if (kest::ui::isNumericType(v.typeId()))
        return v.toDouble();
    return StrToFloat(v.toString());
}

/// A proposed value read as a truth value ("True", "False", a number); throws when it is none.
bool proposedBool(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString t = v.toString().trimmed();
    if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Any other number than 0 counts as true, so "2" gives true and "0" false.
    double number = 0;
    if (TryStrToFloat(t, number))
        return number != 0;
    throw EConvertError(Fmt(lt("Err_NotABoolean", "'%s' n'est pas une valeur booléenne correcte"), t));
}

/// A proposed value read as a date; invalid when it does not convert.
QDate proposedDate(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDate)
        return v.toDate();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().date();
    const QString t = v.toString().trimmed();
    // ISO is tried first, then the form TryStrToDate reads. Its result is not looked at: the
    // caller tests the date itself with isValid.
    QDate d = QDate::fromString(t, Qt::ISODate);
    if (!d.isValid())
        TryStrToDate(t, d);
    return d;
}

} // namespace

// Returns false when the dialog is not accepted, and values is then left untouched. Otherwise
// values has one entry per parameter at the same index. placed is called once the controls are in
// position, before the dialog runs; runner, when given, replaces exec and its result decides.
// Exceptions from a list query or an unreadable proposed value leave this function before the
// dialog is shown.
bool RunParamsDialog(QWidget *parent, kest::db::PgConnection *lists, std::vector<DialogParam> &params,
                     std::vector<DialogValue> &values, const std::function<bool(QDialog &dialog)> &runner,
                     const std::function<void(QDialog &dialog)> &placed)
{
    using kest::ui::EditorKind;
    const int n = int(params.size());
    // The list queries outlive the dialog, whose models listen to them.
    std::vector<std::unique_ptr<kest::db::PgQuery>> queries;
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ParamsDialog"));
    // The query editor's message, which the SQL tool shares with it.
    dialog.setWindowTitle(LangText(QStringLiteral("@zelQueryEditor.ask_PleaseProvideParameters"),
                                   QStringLiteral("Renseigner les paramètres...")));
    dialog.setSizeGripEnabled(true);
    // 24 per row plus 48 for the buttons: three parameters give a height of 120, with the buttons
    // at 24 * 3 + 10 = 82.
    dialog.resize(600, 24 * n + 48);
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, Qt::white);
    dialog.setPalette(palette);
    dialog.setAutoFillBackground(true);
    dialog.setFont(QFont(QStringLiteral("Tahoma")));
    // Declared after the dialog, so it runs before the dialog destroys its children. Whether by
    // cancel, accept or exception, params is not left with pointers to deleted editors or models.
    const auto clearEditors = qScopeGuard([&params] {
        for (DialogParam &p : params) {
            p.editor = nullptr;
            p.datasrc = nullptr;
        }
    });

    for (int i = 0; i < n; ++i) {
        DialogParam &p = params[size_t(i)];
        p.editor = nullptr;
        p.datasrc = nullptr;
        auto *label = new QLabel(p.libelle, &dialog);
        label->move(10, 24 * i + 10);
        const QVariant &proposed = p.proposed;
        // An invalid or null variant means no proposal: the editor then keeps its initial state.
        const bool hasProposed = proposed.isValid() && !proposed.isNull();
        QWidget *input = nullptr;
        if (p.isLookup) {
            auto list = std::make_unique<kest::db::PgQuery>(lists);
            list->setSql(p.listSql);
            list->open();
            auto *model = new kest::db::DatasetModel(list.get(), &dialog);
            model->setEditable(false);
            auto *combo = new kest::ui::LookupComboBox(&dialog);
            // Has to follow open, as it looks among the fields of the list. When listText names
            // none of them, the column "name" is shown instead; the key column is "id" in either
            // case.
            const QString text = list->fieldIndex(p.listText) >= 0 ? p.listText : QStringLiteral("name");
            kest::ui::LookupList choices = kest::ui::LookupList::fromModel(model, QStringLiteral("id"), text);
            choices.containsSearch = true;
            choices.dropDownRows = 20;
            choices.resizableDropDown = true;
            combo->setLookup(choices);
            combo->resize(200, combo->sizeHint().height());
            if (hasProposed && !proposed.toString().isEmpty())
                combo->setValue(proposed);
            input = combo;
            p.datasrc = model;
            // The model holds a bare pointer to the query. Moving the unique_ptr changes the owner
            // but not the address, so that pointer stays good.
            queries.push_back(std::move(list));
        } else if (p.typ == u"str") {
            auto *edit = new QLineEdit(&dialog);
            // The width reaches to 10 short of the right edge: 600 - 350 - 10 = 240. The move
            // after the branches sets the same position again.
            edit->setGeometry(350, 24 * i + 7, 600 - 350 - 10, edit->sizeHint().height());
            if (hasProposed)
                edit->setText(proposed.toString());
            input = edit;
        } else if (p.typ == u"int") {
            auto *spin = new QSpinBox(&dialog);
            // Without this the spin box would stop at its default 0 to 99; it must precede
            // setValue, which clamps to the current range.
            spin->setRange(INT_MIN, INT_MAX);
            if (hasProposed)
                spin->setValue(StrToIntOrZero(proposed.toString()));
            input = spin;
        } else if (p.typ == u"dbl") {
            kest::ui::EditProperties props;
            props.displayFormat = QStringLiteral("0.00");
            input = kest::ui::createCellEditor(&dialog, EditorKind::Number, props, {}, {});
            if (hasProposed)
                kest::ui::setCellEditorValue(input, EditorKind::Number, proposedFloat(proposed));
        } else if (p.typ == u"dat") {
            input = kest::ui::createCellEditor(&dialog, EditorKind::Date, {}, {}, {});
            if (hasProposed && !proposed.toString().isEmpty()) {
                // A date that cannot be read leaves the editor empty, whereas an unreadable "dbl"
                // or "boo" proposal throws.
                const QDate d = proposedDate(proposed);
                if (d.isValid())
                    kest::ui::setCellEditorValue(input, EditorKind::Date, d);
            }
        } else if (p.typ == u"boo") {
            auto *check = new QCheckBox(&dialog);
            check->setAttribute(Qt::WA_TranslucentBackground);
            if (hasProposed)
                check->setChecked(proposedBool(proposed));
            input = check;
        }
        // A typ that matches no branch leaves input null: the row shows its label alone, p.editor
        // stays null and the second loop skips it.
        if (input) {
            input->setObjectName(QStringLiteral("param_%1").arg(i));
            input->setProperty("tag", i);
            input->move(350, 24 * i + 7);
            p.editor = input;
        }
    }
    auto *cancel = new QPushButton(lt("Str_Cancel", "Annuler"), &dialog);
    cancel->setObjectName(QStringLiteral("bCancel"));
    cancel->move(10, 24 * n + 10);
    auto *ok = new QPushButton(lt("Str_Ok", "Ok"), &dialog);
    ok->setObjectName(QStringLiteral("bOk"));
    ok->setDefault(true);
    ok->move(600 - 10 - ok->sizeHint().width(), 24 * n + 10);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    if (placed)
        placed(dialog);

    const bool accepted = runner ? runner(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted)
        return false;
    // Starts from fresh entries, so nothing the caller had in values survives. Parameters without
    // an editor keep this default, while hasInput marks the others.
    values.assign(size_t(n), DialogValue{});
    for (int i = 0; i < n; ++i) {
        const DialogParam &p = params[size_t(i)];
        DialogValue &v = values[size_t(i)];
        if (!p.editor)
            continue;
        v.hasInput = true;
        // The static casts below are unchecked and rely on the first loop having created that very
        // class, so isLookup and typ must not change while the dialog is open.
        if (p.isLookup) {
            const QVariant key = static_cast<kest::ui::LookupComboBox *>(p.editor)->takeTypedText();
            // A null key stays a null value and is thus kept apart from a real key of 0.
            v.value = key.isNull() ? QVariant() : QVariant(key.toInt());
        } else if (p.typ == u"str") {
            const QString t = static_cast<QLineEdit *>(p.editor)->text();
            v.value = t.isNull() ? QStringLiteral("") : t;
        } else if (p.typ == u"int") {
            v.value = static_cast<QSpinBox *>(p.editor)->value();
        } else if (p.typ == u"boo") {
            v.value = static_cast<QCheckBox *>(p.editor)->isChecked();
        } else if (p.typ == u"dbl") {
            const std::optional<QVariant> number = kest::ui::cellEditorValue(p.editor, EditorKind::Number);
            // An empty number editor gives a null value, not 0, with hasInput still true; the date
            // below follows the same rule.
            v.value = number && !number->isNull() ? QVariant(number->toDouble()) : QVariant();
        } else if (p.typ == u"dat") {
            const std::optional<QVariant> date = kest::ui::cellEditorValue(p.editor, EditorKind::Date);
            v.value = date && date->toDate().isValid() ? QVariant(date->toDate()) : QVariant();
        }
    }
    return true;
}

} // namespace kest::tools
