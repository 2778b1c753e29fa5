/*
 * Builds and runs the modal form that asks for a payment's dates, amount and label. The
 * constructor makes the editors, connects them, sets the captions and presets both dates; a caller
 * may then overwrite the presets, run execCentred and read the values back. Both checking paths
 * share ValidateEdit: finishing an edit marks that editor and fills lError, while showing the form
 * or saving goes through ValidateAll and reports in a message box. The editors hold the only copy
 * of the values, so each getter reads the text anew.
 */
#include "documents/AskReglement.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"

#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kest::documents {

using kest::ui::EditorKind;

namespace {

QString ftext(const QString &component, const QString &property, const QString &french)
{
    return kest::FormText(QStringLiteral("TFAskReglement"), component, property, french);
}

QString Err_PaymentDateMandatory()
{
    return kest::LangText(QStringLiteral("@AskReglement.Err_PaymentDateMandatory"),
                          QStringLiteral("Vous devez indiquer une date pour le règlement"));
}

QString Err_PaymentDateInvalid()
{
    return kest::LangText(QStringLiteral("@AskReglement.Err_PaymentDateInvalid"),
                          QStringLiteral("La date de règlement n'est pas une date valide"));
}

// The cast is used without a test, so kind must be one for which createCellEditor builds a
// QLineEdit; Date and Number are the two passed here.
QLineEdit *lineEditor(EditorKind kind, QWidget *parent, const char *name)
{
    QWidget *w = kest::ui::createCellEditor(parent, kind, {}, {}, {});
    auto *edit = qobject_cast<QLineEdit *>(w);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// The label gets no text here. retranslate finds it by this object name, so a name changed in the
// constructor must change there too.
QLabel *caption(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QLabel *note(QWidget *parent, const char *name)
{
    QLabel *l = caption(parent, name);
    QFont f = l->font();
    f.setItalic(true);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}

// A date editor's reading: nothing for an empty text, an invalid date for a
// text that is no date.
std::optional<QDate> readDate(QLineEdit *edit)
{
    const std::optional<QVariant> v = kest::ui::cellEditorValue(edit, EditorKind::Date);
    // A reading has three outcomes that callers must tell apart: no value gives an optional
    // holding an invalid QDate, a null value gives an empty optional, and a date gives itself.
    // Testing the optional alone would take an unreadable text for a date.
    if (!v)
        return QDate();
    if (kest::ui::isNull(*v))
        return std::nullopt;
    return v->toDate();
}

} // namespace

TFAskReglement::TFAskReglement(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FAskReglement"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;

    EDate = lineEditor(EditorKind::Date, this, "EDate");
    EDateInPeriod = lineEditor(EditorKind::Date, this, "EDateInPeriod");
    grid->addWidget(caption(this, "liDate"), 0, 0);
    grid->addWidget(EDate, 0, 1);
    grid->addWidget(note(this, "lDateNote"), 0, 2);
    grid->addWidget(caption(this, "liDateInPeriod"), 1, 0);
    grid->addWidget(EDateInPeriod, 1, 1);
    grid->addWidget(note(this, "lDateInPeriodNote"), 1, 2);

    // The amount and the currency each sit in a layout item of their own, so
    // that a caller can disable the whole item.
    auto item = [this](const char *name, const char *captionName, const char *editName, QLineEdit *&edit) {
        auto *w = new QWidget(this);
        w->setObjectName(QString::fromLatin1(name));
        auto *row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(caption(w, captionName));
        // The reference parameter puts the new editor into the member the call names, EMontant or
        // cxCurrencyEdit1, while the container is what the lambda returns.
        edit = lineEditor(EditorKind::Number, w, editName);
        row->addWidget(edit, 1);
        return w;
    };
    liMontant = item("liMontant", "lMontant", "EMontant", EMontant);
    liCurrency = item("liCurrency", "lCurrency", "cxCurrencyEdit1", cxCurrencyEdit1);
    grid->addWidget(liMontant, 2, 0, 1, 2);
    grid->addWidget(liCurrency, 3, 0, 1, 2);

    ELibelle = new QLineEdit(this);
    ELibelle->setObjectName(QStringLiteral("ELibelle"));
    ELibelle->setMaxLength(200);
    grid->addWidget(caption(this, "liLibelle"), 4, 0);
    grid->addWidget(ELibelle, 4, 1, 1, 2);
    layout->addLayout(grid);

    lError = new QLabel(this);
    lError->setObjectName(QStringLiteral("lError"));
    QFont bold = lError->font();
    bold.setBold(true);
    lError->setFont(bold);
    lError->setStyleSheet(QStringLiteral("color: maroon"));
    lError->setWordWrap(true);
    layout->addWidget(lError);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    liButtonSave = new QWidget(this);
    liButtonSave->setObjectName(QStringLiteral("liButtonSave"));
    auto *save = new QHBoxLayout(liButtonSave);
    save->setContentsMargins(0, 0, 0, 0);
    bEnregistrer = new QPushButton(liButtonSave);
    bEnregistrer->setObjectName(QStringLiteral("bEnregistrer"));
    bEnregistrer->setDefault(true);
    bEnregistrer->setAutoDefault(true);
    save->addWidget(bEnregistrer);
    buttons->addWidget(liButtonSave);
    bAnnuler = new QPushButton(this);
    bAnnuler->setObjectName(QStringLiteral("bAnnuler"));
    // Without auto-default this button does not take Enter over from the save button when it gets
    // the focus.
    bAnnuler->setAutoDefault(false);
    buttons->addWidget(bAnnuler);
    layout->addLayout(buttons);
    setMinimumWidth(520);

    connect(bEnregistrer, &QPushButton::clicked, this, [this] { bEnregistrerClick(); });
    connect(bAnnuler, &QPushButton::clicked, this, [this] { bAnnulerClick(); });
    // editingFinished comes on Enter or when the focus leaves, not from setText, so values preset
    // by code are checked by FormShow instead. The handler's text and error results can be
    // dropped, since it has already shown them on the form.
    for (QLineEdit *e : {EDate, EDateInPeriod})
        connect(e, &QLineEdit::editingFinished, this, [this, e] {
            QString text;
            bool error = false;
            EditPropertiesValidate(e, text, error);
        });

    // Needs all labels and buttons to exist, as it looks the labels up by name and uses the
    // buttons directly.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    FormCreate();
}

void TFAskReglement::retranslate()
{
    setWindowTitle(ftext(QStringLiteral("TFAskReglement"), QStringLiteral("Caption"), QStringLiteral("Saisie de règlement(s)")));
    auto set = [this](const char *name, const char *french) {
        if (auto *l = findChild<QLabel *>(QString::fromLatin1(name)))
            l->setText(ftext(QString::fromLatin1(name), QStringLiteral("Caption"), QString::fromUtf8(french)));
    };
    set("liDate", "Date de règlement");
    set("lDateNote", "La date qui apparaît sur le décompte");
    set("liDateInPeriod", "Date dans la période");
    set("lDateInPeriodNote", "Cette date doit être POSTÉRIEURE à la clôture correspondante");
    set("lMontant", "Montant");
    set("lCurrency", "Devise");
    set("liLibelle", "Libellé (facultatif)");
    bEnregistrer->setText(ftext(QStringLiteral("bEnregistrer"), QStringLiteral("Caption"), QStringLiteral("Enregistrer")));
    bAnnuler->setText(ftext(QStringLiteral("bAnnuler"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
}

// Runs at the end of the constructor, so dates that a caller sets afterwards replace these.
void TFAskReglement::FormCreate()
{
    setPaymentDate(QDate::currentDate());
    setDateInPeriod(QDate::currentDate());
}

void TFAskReglement::FormShow()
{
    ValidateAll();
}

void TFAskReglement::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

// The verdict comes from the editor through readDate, not from Value. EDateInPeriod refuses an
// empty text and an unreadable one, EDate refuses only the unreadable one, and any other editor
// passes.
bool TFAskReglement::ValidateEdit(QLineEdit *Edit, const QString &Value, QString &ErrorText) const
{
    Q_UNUSED(Value);
    const std::optional<QDate> date = readDate(Edit);
    if (Edit == EDateInPeriod && (!date || !date->isValid())) {
        ErrorText = Err_PaymentDateMandatory();
        return true;
    }
    // The payment date may stay empty, but a text that is no date would be
    // stored as no date at all.
    if (Edit == EDate && date && !date->isValid()) {
        ErrorText = Err_PaymentDateInvalid();
        return true;
    }
    ErrorText.clear();
    return false;
}

void TFAskReglement::EditPropertiesValidate(QLineEdit *Sender, QString &ErrorText, bool &Error)
{
    lError->clear();
    Error = ValidateEdit(Sender, Sender->text(), ErrorText);
    Sender->setStyleSheet(Error ? QStringLiteral("QLineEdit { border: 1px solid red; }") : QString());
    Sender->setToolTip(Error ? ErrorText : QString());
    Sender->setProperty("validationError", Error);
    if (Error)
        lError->setText(ErrorText);
    // The button follows only the editor just left, which is why bEnregistrerClick checks both
    // dates again before it closes.
    liButtonSave->setEnabled(!Error);
}

bool TFAskReglement::ValidateAll()
{
    // The label is emptied because this path reports through a message box. With both dates wrong,
    // only the payment date is reported, being first in the loop.
    lError->clear();
    for (QLineEdit *e : {EDate, EDateInPeriod}) {
        QString text;
        if (!ValidateEdit(e, e->text(), text))
            continue;
        liButtonSave->setEnabled(false);
        kest::ui::Dialogs::message(text, kest::ui::Dialogs::Icon::Error, windowTitle(), this);
        e->setFocus();
        return false;
    }
    return true;
}

void TFAskReglement::bEnregistrerClick()
{
    if (ValidateAll())
        done(QDialog::Accepted);
}

void TFAskReglement::bAnnulerClick()
{
    done(QDialog::Rejected);
}

bool TFAskReglement::execCentred()
{
    // The size must be settled first, as the centring below uses it. On an available area of 1920
    // by 1040 at the origin, a form of 520 by 300 goes to 959 - 260 = 699 and 519 - 150 = 369.
    adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    return exec() == QDialog::Accepted;
}

void TFAskReglement::setPaymentDate(const QDate &date)
{
    // An invalid date is handed over as a null QVariant, not as a QVariant that holds an invalid
    // date.
    kest::ui::setCellEditorValue(EDate, EditorKind::Date, date.isValid() ? QVariant(date) : QVariant());
}

void TFAskReglement::setDateInPeriod(const QDate &date)
{
    kest::ui::setCellEditorValue(EDateInPeriod, EditorKind::Date, date.isValid() ? QVariant(date) : QVariant());
}

void TFAskReglement::setAmount(const QVariant &amount)
{
    kest::ui::setCellEditorValue(EMontant, EditorKind::Number, amount);
}

// Empty and unreadable both come back as nothing. After a save the reason can only be an empty
// editor, since ValidateAll has refused the other case.
std::optional<QDate> TFAskReglement::paymentDate() const
{
    const std::optional<QDate> d = readDate(EDate);
    return d && d->isValid() ? d : std::nullopt;
}

// After a save through bEnregistrerClick this holds a date, because ValidateAll lets neither an
// empty nor an unreadable text pass.
std::optional<QDate> TFAskReglement::dateInPeriod() const
{
    const std::optional<QDate> d = readDate(EDateInPeriod);
    return d && d->isValid() ? d : std::nullopt;
}

std::optional<double> TFAskReglement::amount() const
{
    const std::optional<QVariant> v = kest::ui::cellEditorValue(EMontant, EditorKind::Number);
    if (!v || kest::ui::isNull(*v))
        return std::nullopt;
    return v->toDouble();
}

QString TFAskReglement::label() const
{
    return ELibelle->text();
}

} // namespace kest::documents
