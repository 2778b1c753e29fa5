#pragma once

// The colour chooser of the grids' colour cells: a palette of named colours
// (the sixteen standard colours and the four extended ones), "no colour" and
// any other colour through the system's colour dialog. Values are the 32-bit
// colour integers the program stores, red in the low byte.

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class QLabel;

namespace kest::ui {

struct PaletteColor {
    QColor color;
    QString name; ///< English name, as the colour's constant reads ("Maroon", "MoneyGreen")
};

/// The extended palette in display order: 16 standard colours, then MoneyGreen,
/// SkyBlue, Cream and MedGray.
const QList<PaletteColor> &extendedPalette();

/// The stored integer of a colour (red in the low byte, blue in the third).
int storedColorValue(const QColor &color);
/// The colour of a stored integer (the high byte is ignored).
QColor colorFromStoredValue(quint32 value);
/// The colour of a cell value: invalid for NULL or a value that is no number.
QColor colorOfValue(const QVariant &value);
/// The palette name of a stored value, or "#rrggbb" for another colour; empty for NULL.
QString colorValueName(const QVariant &value);

/// Asks for a colour, starting at current (a stored integer, NULL for none).
/// Returns nothing when cancelled, a null QVariant for "no colour", else the
/// stored integer. In scripted runs the answer is a prompt's text: a palette
/// name, "#rrggbb" or an empty text for no colour. Preset colours, when given,
/// are offered on a row of their own above the palette.
std::optional<QVariant> chooseStoredColor(const QVariant &current, QWidget *parent = nullptr,
                                          const QList<QColor> &presets = {});

/// The chooser's window: one button per preset colour, one per palette colour, "Aucune", "Autre couleur..."
/// and "Annuler".
class ColorChooserDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ColorChooserDialog(const QVariant &current, QWidget *parent = nullptr,
                                const QList<QColor> &presets = {});
    /// The choice once accepted: a null QVariant for no colour, else the stored integer.
    QVariant choice() const { return m_choice; }

private:
    void choose(const QVariant &value);
    QVariant m_choice;
};

} // namespace kest::ui
