/*
 * Gives read-only access to the entries of a zip archive held in memory, through libzip. A
 * successful open must come first: until then contains answers false and read reports an error.
 * Entries are found by name without regard to letter case and unpacked whole into a QByteArray, up
 * to a size limit.
 */
#include "ZipArchive.h"

#include <zip.h>

namespace kest::sheet::detail {

// Discarding closes the archive without writing anything back.
ZipArchive::~ZipArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

QString ZipArchive::open(const QByteArray &data)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it still belongs to the caller and is read in
    // place.
    zip_source_t *source = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &error);
    if (!source) {
        const QString message = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return message;
    }
    m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!m_zip) {
        // On success the archive takes over the source; on failure it is still ours to free.
        zip_source_free(source);
        const QString message = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return message;
    }
    zip_error_fini(&error);
    return {};
}

bool ZipArchive::contains(const QString &name) const
{
    return m_zip && zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

std::optional<QByteArray> ZipArchive::read(const QString &name, QString *error, qint64 maxBytes) const
{
    const auto fail = [&](const QString &message) -> std::optional<QByteArray> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (!m_zip)
        return fail(QStringLiteral("the archive is not open"));
    const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        return fail(QStringLiteral("the part %1 is missing").arg(name));
    zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!file)
        return fail(QStringLiteral("the part %1 cannot be read: %2")
                        .arg(name, QString::fromUtf8(zip_strerror(m_zip))));
    // Read in chunks rather than trusting the size the directory announces:
    // a damaged archive may announce anything.
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            // The text belongs to the open entry, so it is copied before zip_fclose.
            const QString message = QString::fromUtf8(zip_file_strerror(file));
            zip_fclose(file);
            return fail(QStringLiteral("the part %1 is damaged: %2").arg(name, message));
        }
        if (n == 0)
            break;
        // Tested before the chunk is appended, so bytes does not grow past maxBytes. An entry of
        // exactly that size is accepted.
        if (bytes.size() + n > maxBytes) {
            zip_fclose(file);
            return fail(QStringLiteral("the part %1 is too large").arg(name));
        }
        bytes.append(buffer, qsizetype(n));
    }
    zip_fclose(file);
    return bytes;
}

} // namespace kest::sheet::detail
