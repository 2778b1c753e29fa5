/*
 * Packs named byte arrays into a zip archive through libzip, and copies the contents of an .xls
 * file out of freexl into plain structs. Both go through files on disk: the archive is written to
 * a temporary directory and read back before that directory is removed. Failure to open shows as
 * an empty byte array in the first case, and as an empty optional with an error text in the
 * second.
 */
#include "SheetTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <freexl.h>
#include <zip.h>

namespace kest::test {

QByteArray makeZip(const std::vector<std::pair<QString, QByteArray>> &entries)
{
    // Deletes the archive along with itself, so it must live until the bytes have been read at the
    // end.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    // The sources must stay alive until the archive is closed.
    std::vector<QByteArray> kept;
    kept.reserve(entries.size());
    for (const auto &[name, bytes] : entries) {
        kept.push_back(bytes);
        // The last argument, 0, leaves the buffer with the vector: libzip keeps the pointer and
        // does not free it.
        zip_source_t *source = zip_source_buffer(archive, kept.back().constData(), zip_uint64_t(kept.back().size()), 0);
        zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
    }
    // The entries are compressed and written here, so the file can be read only after this call.
    zip_close(archive);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::optional<std::vector<FreexlSheet>> readWithFreexl(const QString &path, QString *error)
{
    const void *handle = nullptr;
    const int opened = freexl_open(QFile::encodeName(path).constData(), &handle);
    if (opened != FREEXL_OK) {
        *error = QStringLiteral("freexl_open failed with code %1").arg(opened);
        return std::nullopt;
    }
    std::vector<FreexlSheet> sheets;
    unsigned int count = 0;
    freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count);
    for (unsigned int s = 0; s < count; ++s) {
        FreexlSheet sheet;
        const char *name = nullptr;
        freexl_get_worksheet_name(handle, static_cast<unsigned short>(s), &name);
        sheet.name = QString::fromUtf8(name);
        // The dimensions and cell values below are those of the active worksheet, so this must
        // come first for each sheet.
        freexl_select_active_worksheet(handle, static_cast<unsigned short>(s));
        unsigned short columns = 0;
        // The row count is written straight into the struct, while the column count needs an
        // unsigned short for the call and is widened afterwards.
        freexl_worksheet_dimensions(handle, &sheet.rows, &columns);
        sheet.columns = columns;
        sheet.cells.resize(sheet.rows);
        for (unsigned int r = 0; r < sheet.rows; ++r) {
            sheet.cells[r].resize(sheet.columns);
            for (unsigned int c = 0; c < sheet.columns; ++c) {
                FreeXL_CellValue value;
                // A cell that cannot be read keeps the default kind, Null.
                if (freexl_get_cell_value(handle, r, static_cast<unsigned short>(c), &value) != FREEXL_OK)
                    continue;
                FreexlCell &cell = sheet.cells[r][c];
                switch (value.type) {
                case FREEXL_CELL_INT:
                    cell.kind = FreexlCell::Kind::Integer;
                    cell.number = value.value.int_value;
                    break;
                case FREEXL_CELL_DOUBLE:
                    cell.kind = FreexlCell::Kind::Double;
                    cell.number = value.value.double_value;
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    cell.kind = FreexlCell::Kind::Text;
                    // The text belongs to the freexl handle. fromUtf8 copies it, so the result
                    // stays valid after freexl_close.
                    cell.text = QString::fromUtf8(value.value.text_value);
                    break;
                // Dates and times arrive as text rather than as serials, so number stays 0 for
                // these three kinds.
                case FREEXL_CELL_DATE:
                    cell.kind = FreexlCell::Kind::Date;
                    cell.text = QString::fromUtf8(value.value.text_value);
                    break;
                case FREEXL_CELL_DATETIME:
                    cell.kind = FreexlCell::Kind::DateTime;
                    cell.text = QString::fromUtf8(value.value.text_value);
                    break;
                case FREEXL_CELL_TIME:
                    cell.kind = FreexlCell::Kind::Time;
                    cell.text = QString::fromUtf8(value.value.text_value);
                    break;
                // Empty cells come here and stay Null.
                default:
                    break;
                }
            }
        }
        sheets.push_back(std::move(sheet));
    }
    freexl_close(handle);
    return sheets;
}

} // namespace kest::test
