/*
 * Reads and writes OLE compound files, containers that keep several named streams in fixed-size
 * sectors linked through an allocation table. On the reading side, open() checks the header, loads
 * the tables and the directory into members, and must succeed before streams are asked for;
 * readStream() then finds an entry by name and lets readChain() collect its sectors. The same
 * chain walk serves the directory and the mini tables, so the main table has to be loaded first.
 * Writing is a separate function without shared state: it computes the whole layout, then fills
 * one zeroed buffer.
 */
#include "CompoundFile.h"

#include <QtEndian>

#include <algorithm>

namespace kest::sheet::detail {

namespace {

// These marks lie above any real sector number, so a plain range check against the sector count or
// table size rejects them as well.
constexpr quint32 kFreeSector = 0xFFFFFFFF;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFatSector = 0xFFFFFFFD;
constexpr quint32 kDifatSector = 0xFFFFFFFC;
// Same number as a free sector, but used for directory links: no sibling or no child.
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr int kHeaderDifatEntries = 109;
constexpr int kMiniSectorSize = 64;

// The array also holds a terminating zero, so its users pass the length 8 explicitly.
const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The read helpers check no bounds; the caller must know that the bytes at offset exist. The
// offset need not be aligned.
quint16 u16(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

quint32 u32(const QByteArray &data, qsizetype offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

// The write helpers overwrite bytes in place and do not grow the array, so it must have its final
// size beforehand.
void put16(QByteArray &data, qsizetype offset, quint16 value)
{
    qToLittleEndian<quint16>(value, data.data() + offset);
}

void put32(QByteArray &data, qsizetype offset, quint32 value)
{
    qToLittleEndian<quint32>(value, data.data() + offset);
}

} // namespace

// Returns an empty text on success, otherwise the reason for the refusal. The sizes and places
// taken from the header are checked against the sector count before they are used to index the
// data.
QString CompoundFileReader::open(const QByteArray &data)
{
    if (data.size() < 512 || !data.startsWith(QByteArray(kSignature, 8)))
        return QStringLiteral("not a compound file");
    if (u16(data, 0x1C) != 0xFFFE)
        return QStringLiteral("the compound file header is damaged (byte order)");
    const int sectorShift = u16(data, 0x1E);
    if (sectorShift != 9 && sectorShift != 12)
        return QStringLiteral("the compound file header is damaged (sector size)");
    if (u16(data, 0x20) != 6)
        return QStringLiteral("the compound file header is damaged (mini sector size)");
    m_sectorSize = 1 << sectorShift;
    // The last sector may be cut short by a careless writer: pad it.
    m_data = data;
    // The header takes up one whole sector, so sector n starts at (n + 1) * m_sectorSize. With
    // 512-byte sectors a file of 1300 bytes has a body of 788; 236 zeros are added and it counts 2
    // sectors.
    const qsizetype body = m_data.size() - m_sectorSize;
    if (body <= 0)
        return QStringLiteral("the compound file holds no sector");
    if (body % m_sectorSize)
        m_data.append(QByteArray(m_sectorSize - body % m_sectorSize, '\0'));
    const quint32 sectorCount = quint32((m_data.size() - m_sectorSize) / m_sectorSize);

    const quint32 fatSectors = u32(m_data, 0x2C);
    const quint32 firstDirectory = u32(m_data, 0x30);
    m_miniCutoff = u32(m_data, 0x38);
    const quint32 firstMiniFat = u32(m_data, 0x3C);
    const quint32 miniFatSectors = u32(m_data, 0x40);
    quint32 difat = u32(m_data, 0x44);
    const quint32 difatSectors = u32(m_data, 0x48);
    // No table can have more sectors than the file. This also bounds the memory reserved for the
    // allocation table below.
    if (fatSectors > sectorCount || difatSectors > sectorCount || miniFatSectors > sectorCount)
        return QStringLiteral("the compound file header is damaged (table sizes)");

    // Where the allocation table lives: 109 places in the header, then the
    // chain of DIFAT sectors.
    std::vector<quint32> fatPlaces;
    for (int i = 0; i < kHeaderDifatEntries && fatPlaces.size() < fatSectors; ++i)
        fatPlaces.push_back(u32(m_data, 0x4C + 4 * i));
    const int perDifat = m_sectorSize / 4 - 1;
    // Runs just when the header places do not suffice. A chain that ends early fails the range
    // check, as its end mark is a huge number, and the count of seen sectors stops a chain that
    // loops.
    for (quint32 seen = 0; fatPlaces.size() < fatSectors; ++seen) {
        if (difat >= sectorCount || seen >= difatSectors)
            return QStringLiteral("the compound file is damaged (allocation table index)");
        const qsizetype offset = qsizetype(difat + 1) * m_sectorSize;
        for (int i = 0; i < perDifat && fatPlaces.size() < fatSectors; ++i)
            fatPlaces.push_back(u32(m_data, offset + 4 * i));
        // The last number of a DIFAT sector is the link to the next one, which is why perDifat is
        // one less than the numbers in a sector.
        difat = u32(m_data, offset + 4 * perDifat);
    }
    m_fat.clear();
    m_fat.reserve(size_t(fatSectors) * size_t(m_sectorSize / 4));
    for (quint32 place : fatPlaces) {
        if (place >= sectorCount)
            return QStringLiteral("the compound file is damaged (allocation table out of the file)");
        const qsizetype offset = qsizetype(place + 1) * m_sectorSize;
        for (int i = 0; i < m_sectorSize / 4; ++i)
            m_fat.push_back(u32(m_data, offset + 4 * i));
    }

    QString error;
    // The directory's length is not taken from the header, so size 0 asks for the chain up to its
    // end.
    const auto directory = readChain(firstDirectory, 0, false, &error);
    if (!directory)
        return QStringLiteral("the compound file directory is damaged: %1").arg(error);
    m_entries.clear();
    for (qsizetype offset = 0; offset + 128 <= directory->size(); offset += 128) {
        Entry entry;
        // The stored length counts bytes including the closing zero: "Workbook" has 18, giving 9 -
        // 1 = 8 characters. The limits keep a damaged length inside the 64-byte name field and
        // turn 0 into an empty name.
        const int nameBytes = qMin<int>(u16(*directory, offset + 0x40), 64);
        const int chars = qMax(0, nameBytes / 2 - 1);
        entry.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(directory->constData() + offset),
                                        chars);
        entry.type = quint8(directory->at(offset + 0x42));
        entry.start = u32(*directory, offset + 0x74);
        entry.size = u32(*directory, offset + 0x78);
        // With 512-byte sectors the upper half of the size may hold leftovers, so it is ignored
        // there.
        if (m_sectorSize == 4096)
            entry.size |= quint64(u32(*directory, offset + 0x7C)) << 32;
        // Unused entries and storages are kept too, so that the root stays at index 0; lookups
        // filter by type. The sibling links are not followed, the list is flat.
        m_entries.push_back(entry);
    }
    if (m_entries.empty() || m_entries.front().type != 5)
        return QStringLiteral("the compound file directory has no root");

    // The mini stream (root's data) and its allocation table, for small streams.
    m_miniFat.clear();
    m_miniStream.clear();
    // Without a mini table m_miniStream stays empty, which readStream() reports once a small
    // stream is requested.
    if (miniFatSectors > 0 && firstMiniFat != kEndOfChain) {
        const auto table = readChain(firstMiniFat, 0, false, &error);
        if (!table)
            return QStringLiteral("the compound file mini table is damaged: %1").arg(error);
        for (qsizetype i = 0; i + 4 <= table->size(); i += 4)
            m_miniFat.push_back(u32(*table, i));
        const Entry &root = m_entries.front();
        // The mini stream itself lies in ordinary sectors, hence the main table here.
        const auto mini = readChain(root.start, root.size, false, &error);
        if (!mini)
            return QStringLiteral("the compound file mini stream is damaged: %1").arg(error);
        m_miniStream = *mini;
    }
    return {};
}

// Follows a chain from start and returns its bytes, or nothing with *error set. Mini chains use
// their own table and 64-byte units counted from the beginning of the mini stream, where no header
// has to be skipped.
std::optional<QByteArray> CompoundFileReader::readChain(quint32 start, quint64 size, bool mini,
                                                        QString *error) const
{
    // size 0 reads the whole chain (directory, tables).
    const std::vector<quint32> &table = mini ? m_miniFat : m_fat;
    const int unit = mini ? kMiniSectorSize : m_sectorSize;
    const QByteArray &source = mini ? m_miniStream : m_data;
    const qsizetype base = mini ? 0 : m_sectorSize;
    const quint64 available = quint64(source.size() - base);
    // Checked before reserving, so a damaged size cannot request more memory than the source
    // holds.
    if (size > available) {
        *error = QStringLiteral("a stream is larger than the file");
        return std::nullopt;
    }
    QByteArray out;
    if (size)
        out.reserve(qsizetype(size));
    quint32 sector = start;
    size_t steps = 0;
    while (sector != kEndOfChain && (size == 0 || quint64(out.size()) < size)) {
        if (sector >= table.size() || base + qsizetype(sector) * unit + unit > source.size()) {
            *error = QStringLiteral("a sector chain leaves the file");
            return std::nullopt;
        }
        // A sound chain visits a table entry at most once, so more steps than entries means it
        // runs in a circle.
        if (++steps > table.size()) {
            *error = QStringLiteral("a sector chain loops");
            return std::nullopt;
        }
        out.append(source.constData() + base + qsizetype(sector) * unit, unit);
        sector = table[sector];
        // A wrong mark after the last needed sector is tolerated: a stream of 600 bytes is
        // complete after two 512-byte sectors, whatever follows. With size 0 the mark simply ends
        // the chain.
        if (sector == kFreeSector || sector == kFatSector || sector == kDifatSector) {
            if (size == 0 || quint64(out.size()) >= size)
                break;
            *error = QStringLiteral("a sector chain is broken");
            return std::nullopt;
        }
    }
    if (size && quint64(out.size()) < size) {
        *error = QStringLiteral("a stream is cut short");
        return std::nullopt;
    }
    if (size)
        out.truncate(qsizetype(size));
    return out;
}

QStringList CompoundFileReader::streamNames() const
{
    QStringList names;
    for (const Entry &e : m_entries)
        if (e.type == 2)
            names << e.name;
    return names;
}

bool CompoundFileReader::hasStream(const QString &name) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry &e) {
        return e.type == 2 && e.name.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// Names match without regard to case, and the first match in directory order wins. *error is set
// when nothing is returned.
std::optional<QByteArray> CompoundFileReader::readStream(const QString &name, QString *error) const
{
    for (const Entry &e : m_entries) {
        if (e.type != 2 || e.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Must be handled here, because readChain() takes size 0 as a request for the whole chain.
        if (e.size == 0)
            return QByteArray();
        // The header's cutoff decides where a stream lives: with 4096, one of 4095 bytes is in the
        // mini stream and one of 4096 in ordinary sectors.
        const bool mini = e.size < m_miniCutoff;
        if (mini && m_miniStream.isEmpty()) {
            *error = QStringLiteral("the stream %1 lies in a missing mini stream").arg(name);
            return std::nullopt;
        }
        QString chainError;
        auto bytes = readChain(e.start, e.size, mini, &chainError);
        if (!bytes)
            *error = QStringLiteral("the stream %1 is damaged: %2").arg(name, chainError);
        return bytes;
    }
    *error = QStringLiteral("the stream %1 is missing").arg(name);
    return std::nullopt;
}

// Builds the file in the order header, streams, directory, allocation table, DIFAT sectors. Each
// part is contiguous, so a first sector and a count describe it.
QByteArray writeCompoundFile(const std::vector<std::pair<QString, QByteArray>> &streams)
{
    constexpr int sector = 512;
    constexpr int perFat = sector / 4;
    constexpr int perDifat = sector / 4 - 1;

    // Stream sectors first, each stream padded to whole sectors.
    std::vector<QByteArray> bodies;
    std::vector<quint32> firstSector;
    quint32 used = 0;
    for (const auto &[name, bytes] : streams) {
        QByteArray body = bytes;
        // Reaching the 4096 cutoff written to the header keeps streams out of the mini stream, so
        // no mini table is needed. The directory records the padded size, and a reader gets the
        // added zeros back.
        if (body.size() < 4096)
            body.append(QByteArray(4096 - body.size(), '\0'));
        firstSector.push_back(used);
        used += quint32((body.size() + sector - 1) / sector);
        bodies.push_back(body);
    }
    const quint32 streamSectors = used;
    const quint32 directorySectors = quint32((128 * (streams.size() + 1) + sector - 1) / sector);

    // The allocation table covers itself and the DIFAT sectors too.
    quint32 fatSectors = 1, difatSectors = 0;
    // More table sectors can require still more of them, so the counts are recomputed until they
    // settle; starting from the minimum, they never shrink. For 110 table sectors, one is past the
    // header's 109, giving (1 + 126) / 127 = 1 DIFAT sector.
    for (;;) {
        const quint32 total = streamSectors + directorySectors + fatSectors + difatSectors;
        const quint32 neededFat = (total + perFat - 1) / perFat;
        const quint32 neededDifat = neededFat > kHeaderDifatEntries
                                        ? (neededFat - kHeaderDifatEntries + perDifat - 1) / perDifat : 0;
        if (neededFat == fatSectors && neededDifat == difatSectors)
            break;
        fatSectors = neededFat;
        difatSectors = neededDifat;
    }
    const quint32 firstDirectory = streamSectors;
    const quint32 firstFat = firstDirectory + directorySectors;
    const quint32 firstDifat = firstFat + fatSectors;
    const quint32 total = firstDifat + difatSectors;

    // Entries past the last sector of the file keep the free mark.
    std::vector<quint32> fat(size_t(fatSectors) * perFat, kFreeSector);
    for (size_t s = 0; s < bodies.size(); ++s) {
        const quint32 count = quint32(bodies[s].size() / sector + (bodies[s].size() % sector ? 1 : 0));
        for (quint32 i = 0; i < count; ++i)
            fat[firstSector[s] + i] = i + 1 < count ? firstSector[s] + i + 1 : kEndOfChain;
    }
    for (quint32 i = 0; i < directorySectors; ++i)
        fat[firstDirectory + i] = i + 1 < directorySectors ? firstDirectory + i + 1 : kEndOfChain;
    for (quint32 i = 0; i < fatSectors; ++i)
        fat[firstFat + i] = kFatSector;
    for (quint32 i = 0; i < difatSectors; ++i)
        fat[firstDifat + i] = kDifatSector;

    // The extra sector is the header. Fields not written below rely on the zero fill.
    QByteArray file(qsizetype(total + 1) * sector, '\0');
    // Header.
    file.replace(0, 8, QByteArray(kSignature, 8));
    put16(file, 0x18, 0x003E);
    put16(file, 0x1A, 0x0003);
    put16(file, 0x1C, 0xFFFE);
    put16(file, 0x1E, 9);
    put16(file, 0x20, 6);
    put32(file, 0x2C, fatSectors);
    put32(file, 0x30, firstDirectory);
    put32(file, 0x38, 4096);
    put32(file, 0x3C, kEndOfChain);
    put32(file, 0x40, 0);
    put32(file, 0x44, difatSectors ? firstDifat : kEndOfChain);
    put32(file, 0x48, difatSectors);
    for (int i = 0; i < kHeaderDifatEntries; ++i)
        put32(file, 0x4C + 4 * i, quint32(i) < fatSectors ? firstFat + quint32(i) : kFreeSector);

    const auto sectorOffset = [](quint32 s) { return qsizetype(s + 1) * sector; };
    for (size_t s = 0; s < bodies.size(); ++s)
        file.replace(sectorOffset(firstSector[s]), bodies[s].size(), bodies[s]);

    // Directory: the root, then the streams as a chain of right siblings in
    // the order the format sorts names (shorter first, then by upper case).
    std::vector<size_t> order(streams.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const QString &na = streams[a].first, &nb = streams[b].first;
        if (na.size() != nb.size())
            return na.size() < nb.size();
        return na.toUpper() < nb.toUpper();
    });
    // Index is the entry's position in the directory, with the root at 0. Names are cut to 31
    // characters, leaving room for the closing zero in the 64-byte field.
    const auto writeEntry = [&](int index, const QString &name, int type, quint32 child, quint32 right,
                                quint32 start, quint32 size) {
        const qsizetype at = sectorOffset(firstDirectory) + qsizetype(index) * 128;
        const QString cut = name.left(31);
        for (int i = 0; i < cut.size(); ++i)
            put16(file, at + 2 * i, cut.at(i).unicode());
        put16(file, at + 0x40, quint16(cut.isEmpty() ? 0 : 2 * (cut.size() + 1)));
        file[at + 0x42] = char(type);
        file[at + 0x43] = char(1); // black
        put32(file, at + 0x44, kNoStream);
        put32(file, at + 0x48, right);
        put32(file, at + 0x4C, child);
        put32(file, at + 0x74, start);
        put32(file, at + 0x78, size);
    };
    // Stream s sits at entry s + 1, so links add 1. For "Workbook" and "Ctls" the root points to
    // entry 2 ("Ctls"), whose right sibling is entry 1. The root has no data, as there is no mini
    // stream.
    writeEntry(0, QStringLiteral("Root Entry"), 5, streams.empty() ? kNoStream : quint32(order[0] + 1),
               kNoStream, kEndOfChain, 0);
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t s = order[k];
        const quint32 right = k + 1 < order.size() ? quint32(order[k + 1] + 1) : kNoStream;
        writeEntry(int(s + 1), streams[s].first, 2, kNoStream, right, firstSector[s],
                   quint32(bodies[s].size()));
    }
    // Unused entries of the last directory sector.
    for (quint32 e = quint32(streams.size() + 1); e < directorySectors * (sector / 128); ++e) {
        const qsizetype at = sectorOffset(firstDirectory) + qsizetype(e) * 128;
        // Links of zero would point to the root entry, so the zero fill is not enough here.
        put32(file, at + 0x44, kNoStream);
        put32(file, at + 0x48, kNoStream);
        put32(file, at + 0x4C, kNoStream);
    }

    // The table's sectors are adjacent, so one running index covers them.
    for (size_t i = 0; i < fat.size(); ++i)
        put32(file, sectorOffset(firstFat) + qsizetype(i) * 4, fat[i]);
    // DIFAT sectors: the FAT sector places past the 109 of the header.
    quint32 place = kHeaderDifatEntries;
    // Place runs on across the sectors; slots beyond the last table sector are marked free, and
    // the final slot links to the next DIFAT sector or ends the chain.
    for (quint32 d = 0; d < difatSectors; ++d) {
        const qsizetype at = sectorOffset(firstDifat + d);
        for (int i = 0; i < perDifat; ++i, ++place)
            put32(file, at + 4 * i, place < fatSectors ? firstFat + place : kFreeSector);
        put32(file, at + 4 * perDifat, d + 1 < difatSectors ? firstDifat + d + 1 : kEndOfChain);
    }
    return file;
}

} // namespace kest::sheet::detail
