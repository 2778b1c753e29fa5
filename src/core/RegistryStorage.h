#pragma once

// The registry storage of the central data module (DM->ARS): where windows keep
// their places, grid layouts and small values, under the application's registry
// key. Booleans are stored as the words "TRUE" and "FALSE".

#include <QString>

#include <optional>

class QWidget;

namespace kest::ui {
class DataGrid;
}

namespace kest::core {

class TRegistryStorage
{
public:
    /// A storage rooted at root (a registry key path with backslashes).
    explicit TRegistryStorage(const QString &root = QStringLiteral("Software\\Zel\\DiDedi"));

    const QString &root() const { return m_root; }
    /// The key of a path below the root ("FFicheOeuvre" → "Software\Zel\DiDedi\FFicheOeuvre");
    /// an empty path is the root itself.
    QString keyPath(const QString &path) const;

    /// The stored word of a Boolean: "TRUE" or "FALSE".
    static QString BooleanText(bool value);
    /// A stored Boolean word read back: true from "TRUE", "YES", "Y", false from "FALSE",
    /// "NO", "N" (any case, blanks around ignored); nothing for any other text.
    static std::optional<bool> BooleanFromText(const QString &text);

    bool ValueExists(const QString &path, const QString &name) const;
    QString ReadString(const QString &path, const QString &name, const QString &fallback = {}) const;
    void WriteString(const QString &path, const QString &name, const QString &value);
    /// fallback when the value is missing or no integer.
    int ReadInteger(const QString &path, const QString &name, int fallback = 0) const;
    void WriteInteger(const QString &path, const QString &name, int value);
    /// fallback when the value is missing or no Boolean word.
    bool ReadBoolean(const QString &path, const QString &name, bool fallback = false) const;
    void WriteBoolean(const QString &path, const QString &name, bool value);
    void DeleteValue(const QString &path, const QString &name);

    /// A grid's layout under path; restoring answers false when none is stored.
    void SaveGridLayout(const kest::ui::DataGrid &grid, const QString &path) const;
    bool RestoreGridLayout(kest::ui::DataGrid &grid, const QString &path) const;

    /// A window's place and size (values Left, Top, Width, Height and the Boolean
    /// Maximized) under path; restoring answers false when none is stored and keeps
    /// the window on a screen.
    void SavePlacement(const QWidget &window, const QString &path);
    bool RestorePlacement(QWidget &window, const QString &path) const;

private:
    QString m_root;
};

} // namespace kest::core
