/*
 * Converts between stored colour integers, QColor and readable names, and asks the user for a
 * colour. chooseStoredColor either reads a typed answer in scripted runs or runs
 * ColorChooserDialog; both ways end in storedColorValue, or in a null QVariant for no colour. The
 * palette from extendedPalette serves the dialog's buttons as well as the conversion of names in
 * both directions, so a name shown by colorValueName can be typed back.
 */
#include "platform/ui/ColorChooser.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::ui {

namespace {

QString ccText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ColorChooser.") + QLatin1String(name), QString::fromUtf8(french));
}

QString hexName(const QColor &c)
{
    return c.name(QColor::HexRgb).toLower();
}

/// The stored integer for a chooser answer: palette name or #rrggbb; nothing when
/// the text is neither.
std::optional<QVariant> valueOfText(const QString &text)
{
    const QString t = text.trimmed();
    // An empty answer is a real choice, no colour: the optional is filled with a null QVariant,
    // unlike the nullopt for unreadable text.
    if (t.isEmpty())
        return QVariant();
    for (const PaletteColor &p : extendedPalette())
        if (p.name.compare(t, Qt::CaseInsensitive) == 0)
            return QVariant(storedColorValue(p.color));
    // QColor also accepts colour names of its own, so the # test limits this branch to hex
    // notation; "orange" is refused while "#ffa500" passes.
    const QColor c(t);
    if (t.startsWith(QLatin1Char('#')) && c.isValid())
        return QVariant(storedColorValue(c));
    return std::nullopt;
}

} // namespace

// Built on the first call and kept for the program's life, so callers may hold the reference. The
// order here is also the order of the dialog's buttons.
const QList<PaletteColor> &extendedPalette()
{
    static const QList<PaletteColor> palette = {
        {QColor(0, 0, 0), QStringLiteral("Black")},          {QColor(128, 0, 0), QStringLiteral("Maroon")},
        {QColor(0, 128, 0), QStringLiteral("Green")},        {QColor(128, 128, 0), QStringLiteral("Olive")},
        {QColor(0, 0, 128), QStringLiteral("Navy")},         {QColor(128, 0, 128), QStringLiteral("Purple")},
        {QColor(0, 128, 128), QStringLiteral("Teal")},       {QColor(128, 128, 128), QStringLiteral("Gray")},
        {QColor(192, 192, 192), QStringLiteral("Silver")},   {QColor(255, 0, 0), QStringLiteral("Red")},
        {QColor(0, 255, 0), QStringLiteral("Lime")},         {QColor(255, 255, 0), QStringLiteral("Yellow")},
        {QColor(0, 0, 255), QStringLiteral("Blue")},         {QColor(255, 0, 255), QStringLiteral("Fuchsia")},
        {QColor(0, 255, 255), QStringLiteral("Aqua")},       {QColor(255, 255, 255), QStringLiteral("White")},
        {QColor(192, 220, 192), QStringLiteral("MoneyGreen")}, {QColor(166, 202, 240), QStringLiteral("SkyBlue")},
        {QColor(255, 251, 240), QStringLiteral("Cream")},    {QColor(164, 160, 160), QStringLiteral("MedGray")},
    };
    return palette;
}

// Alpha is dropped and the result stays within 24 bits. SkyBlue (166, 202, 240) gives 166 + 202 *
// 256 + 240 * 65536 = 15780518.
int storedColorValue(const QColor &color)
{
    return int(quint32(color.red()) | (quint32(color.green()) << 8) | (quint32(color.blue()) << 16));
}

QColor colorFromStoredValue(quint32 value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

QColor colorOfValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    bool ok = false;
    const qlonglong v = value.toLongLong(&ok);
    if (!ok)
        return {};
    // The cast keeps the low 32 bits, so negative integers are accepted too: -1 becomes 0xFFFFFFFF
    // and reads as white.
    return colorFromStoredValue(quint32(v));
}

QString colorValueName(const QVariant &value)
{
    const QColor c = colorOfValue(value);
    if (!c.isValid())
        return {};
    for (const PaletteColor &p : extendedPalette())
        if (p.color == c)
            return p.name;
    return hexName(c);
}

std::optional<QVariant> chooseStoredColor(const QVariant &current, QWidget *parent, const QList<QColor> &presets)
{
    // The prompt starts with the current colour's name. Text that valueOfText cannot read returns
    // nullopt, which a caller cannot tell from a cancelled prompt.
    if (Dialogs::isScripted()) {
        const auto answer = Dialogs::prompt(ccText("Caption", "Couleur"), ccText("Label", "Couleur :"),
                                            colorValueName(current), parent);
        if (!answer)
            return std::nullopt;
        return valueOfText(*answer);
    }
    ColorChooserDialog dialog(current, parent, presets);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.choice();
}

// The choice starts as the current value, so a caller must check that exec was accepted before
// using choice(). Buttons go into layouts that have no parent yet; they become children of the
// dialog when those layouts are added to the main one.
ColorChooserDialog::ColorChooserDialog(const QVariant &current, QWidget *parent, const QList<QColor> &presets)
    : QDialog(parent)
    , m_choice(current)
{
    setObjectName(QStringLiteral("ColorChooserDialog"));
    auto *grid = new QGridLayout;
    grid->setSpacing(3);
    // Invalid when there is no current colour; the isValid tests below then leave the preset and
    // palette buttons unchecked.
    const QColor now = colorOfValue(current);
    auto *presetRow = new QHBoxLayout;
    presetRow->setSpacing(3);
    for (const QColor &c : presets) {
        auto *b = new QToolButton;
        // mid(1) drops the #, so the preset #800000 is named preset800000.
        b->setObjectName(QStringLiteral("preset") + hexName(c).mid(1));
        b->setToolTip(hexName(c));
        b->setFixedSize(26, 22);
        b->setCheckable(true);
        b->setChecked(now.isValid() && now == c);
        b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid #808080; }"
                                        "QToolButton:checked { border: 2px solid #000000; }")
                             .arg(hexName(c)));
        connect(b, &QToolButton::clicked, this, [this, c] { choose(storedColorValue(c)); });
        presetRow->addWidget(b);
    }
    presetRow->addStretch(1);
    const QList<PaletteColor> &palette = extendedPalette();
    for (int i = 0; i < palette.size(); ++i) {
        const PaletteColor &p = palette.at(i);
        auto *b = new QToolButton;
        b->setObjectName(QStringLiteral("color") + p.name);
        b->setToolTip(p.name);
        b->setFixedSize(26, 22);
        b->setCheckable(true);
        b->setChecked(now.isValid() && now == p.color);
        b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid #808080; }"
                                        "QToolButton:checked { border: 2px solid #000000; }")
                             .arg(hexName(p.color)));
        connect(b, &QToolButton::clicked, this, [this, c = p.color] { choose(storedColorValue(c)); });
        // Four buttons a row: Teal at index 6 lands in row 1, column 2.
        grid->addWidget(b, i / 4, i % 4);
    }
    auto *none = new QPushButton;
    none->setObjectName(QStringLiteral("bNone"));
    connect(none, &QPushButton::clicked, this, [this] { choose(QVariant()); });
    auto *other = new QPushButton;
    other->setObjectName(QStringLiteral("bOther"));
    connect(other, &QPushButton::clicked, this, [this, now] {
        // Cancelling the system dialog returns an invalid colour; the chooser then stays open with
        // nothing chosen.
        const QColor c = QColorDialog::getColor(now.isValid() ? now : QColor(Qt::white), this);
        if (c.isValid())
            choose(storedColorValue(c));
    });
    auto *cancel = new QPushButton;
    cancel->setObjectName(QStringLiteral("bCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(none);
    buttons->addWidget(other);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    // addLayout hands the row to the main layout. An unused row has no owner and must be deleted
    // here.
    if (!presets.isEmpty())
        layout->addLayout(presetRow);
    else
        delete presetRow;
    layout->addLayout(grid);
    layout->addLayout(buttons);
    auto retranslate = [this, none, other, cancel] {
        setWindowTitle(ccText("Caption", "Couleur"));
        none->setText(ccText("None", "Aucune"));
        other->setText(ccText("Other", "Autre couleur..."));
        cancel->setText(ccText("Cancel", "Annuler"));
    };
    // Run once now for the first texts, then registered so that the same function sets them again
    // in another language.
    retranslate();
    l10n::registerRetranslate(this, retranslate);
}

// The choice is stored before accept ends exec, so it is in place when the caller reads it.
void ColorChooserDialog::choose(const QVariant &value)
{
    m_choice = value;
    accept();
}

} // namespace kest::ui
