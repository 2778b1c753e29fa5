/*
 * Combines optional look settings and applies them to a font. A setting counts as present when it
 * holds a value, even false, so a style laid over another by merged can switch bold off again. The
 * static functions build a style holding just the settings they are given.
 */
#include "CellStyle.h"

namespace kest::ui {

bool CellStyle::isEmpty() const
{
    return !textColor && !backgroundColor && !changesFont();
}

bool CellStyle::changesFont() const
{
    return bold || italic || underline || strikeOut || fontFamily || pointSize;
}

// If bold is true here and false in over, the result is false; where over is unset, this style's
// value stays.
CellStyle CellStyle::merged(const CellStyle &over) const
{
    CellStyle s = *this;
    if (over.textColor) s.textColor = over.textColor;
    if (over.backgroundColor) s.backgroundColor = over.backgroundColor;
    if (over.bold) s.bold = over.bold;
    if (over.italic) s.italic = over.italic;
    if (over.underline) s.underline = over.underline;
    if (over.strikeOut) s.strikeOut = over.strikeOut;
    if (over.fontFamily) s.fontFamily = over.fontFamily;
    if (over.pointSize) s.pointSize = over.pointSize;
    return s;
}

QFont CellStyle::applied(QFont font) const
{
    if (fontFamily) font.setFamily(*fontFamily);
    if (pointSize) font.setPointSize(*pointSize);
    if (bold) font.setBold(*bold);
    if (italic) font.setItalic(*italic);
    if (underline) font.setUnderline(*underline);
    if (strikeOut) font.setStrikeOut(*strikeOut);
    return font;
}

CellStyle CellStyle::text(const QColor &color)
{
    CellStyle s;
    s.textColor = color;
    return s;
}

CellStyle CellStyle::background(const QColor &color)
{
    CellStyle s;
    s.backgroundColor = color;
    return s;
}

CellStyle CellStyle::boldText(const QColor &color)
{
    CellStyle s;
    s.bold = true;
    // Without a valid colour textColor stays unset, so a style underneath keeps its own.
    if (color.isValid())
        s.textColor = color;
    return s;
}

} // namespace kest::ui
