#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace kest::ui {

/// The look of a row, a cell or a footer value. Unset members leave the
/// grid's default; merge() lays one style over another.
struct CellStyle {
    std::optional<QColor> textColor;
    std::optional<QColor> backgroundColor;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strikeOut;
    std::optional<QString> fontFamily;
    std::optional<int> pointSize;

    bool isEmpty() const;
    bool changesFont() const;
    /// This style with every member that over sets replaced by over's.
    CellStyle merged(const CellStyle &over) const;
    QFont applied(QFont font) const;

    static CellStyle text(const QColor &color);
    static CellStyle background(const QColor &color);
    static CellStyle boldText(const QColor &color = {});
};

} // namespace kest::ui
