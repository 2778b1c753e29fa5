#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct zip;

namespace kest::sheet::detail {

/// A zip archive read from memory (libzip), for the XML workbook formats.
class ZipArchive
{
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    /// Opens the archive held in data, which must outlive this object.
    /// Returns an error text, empty on success.
    QString open(const QByteArray &data);

    /// The archive holds an entry of that name (letter case ignored).
    bool contains(const QString &name) const;
    /// The uncompressed bytes of an entry; empty optional and an error text
    /// when it is missing, damaged or larger than maxBytes.
    std::optional<QByteArray> read(const QString &name, QString *error,
                                   qint64 maxBytes = 512ll * 1024 * 1024) const;

private:
    zip *m_zip = nullptr;
};

} // namespace kest::sheet::detail
