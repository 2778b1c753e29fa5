#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <ostream>
#include <utility>
#include <vector>

/// QString in the failure messages of the tests.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kest::test {

/// A zip archive holding the entries in order (deflated), built in memory.
QByteArray makeZip(const std::vector<std::pair<QString, QByteArray>> &entries);

/// A cell as freexl reads it.
struct FreexlCell {
    enum class Kind { Null, Integer, Double, Text, Date, DateTime, Time };
    Kind kind = Kind::Null;
    double number = 0;
    QString text;
};

struct FreexlSheet {
    QString name;
    unsigned rows = 0;
    unsigned columns = 0;
    std::vector<std::vector<FreexlCell>> cells; // [row][column]
};

/// Every sheet of an .xls file as freexl reads it; empty optional and an
/// error text when freexl refuses the file.
std::optional<std::vector<FreexlSheet>> readWithFreexl(const QString &path, QString *error);

} // namespace kest::test
