#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kest::sheet::detail {

/// Reads the streams of a compound file (the container of .xls files:
/// sectors, allocation table, directory, mini stream). Every sector number
/// and size is checked against the file, so a damaged file gives an error,
/// never a read outside it.
class CompoundFileReader
{
public:
    /// Reads the header, allocation tables and directory of data.
    /// Returns an error text, empty on success.
    QString open(const QByteArray &data);

    /// Names of the streams, in directory order.
    QStringList streamNames() const;
    bool hasStream(const QString &name) const;
    /// The bytes of the stream of that name (letter case ignored).
    std::optional<QByteArray> readStream(const QString &name, QString *error) const;

private:
    struct Entry {
        QString name;
        int type = 0; // 1 storage, 2 stream, 5 root
        quint32 start = 0;
        quint64 size = 0;
    };

    std::optional<QByteArray> readChain(quint32 start, quint64 size, bool mini, QString *error) const;

    QByteArray m_data;
    int m_sectorSize = 512;
    quint32 m_miniCutoff = 4096;
    std::vector<quint32> m_fat;
    std::vector<quint32> m_miniFat;
    QByteArray m_miniStream;
    std::vector<Entry> m_entries;
};

/// Builds a compound file (version 3, 512-byte sectors) whose root holds
/// the given streams. A stream shorter than 4096 bytes is padded with zeros
/// to that size, so that every stream lives in ordinary sectors.
QByteArray writeCompoundFile(const std::vector<std::pair<QString, QByteArray>> &streams);

} // namespace kest::sheet::detail
