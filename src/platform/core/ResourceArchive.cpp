/*
 * Reads the resource archive appended to a program file. Open looks for a trailer at the end of
 * the file, or just before the certificate table of a signed one, and from it finds and checks the
 * directory; only the entries are kept in memory. Find picks an entry and Load opens the file
 * again to read its bytes. On disk the order is data, directory, trailer, and entry offsets count
 * from the start of the archive, not of the file.
 */
#include "platform/ResourceArchive.h"

#include "ByteOrder.h"
#include "platform/CertificateTable.h"

#include <QFile>

#include <cstring>

namespace platform {

using detail::ReadLe;
namespace layout = archive_layout;

std::uint64_t archive_layout::Checksum(const char* data, std::size_t size, std::uint64_t seed) {
    // FNV-1a, 64 bit: detects damage, not tampering.
    std::uint64_t h = seed ? seed : 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 0x100000001b3ULL;
    }
    return h;
}

namespace {

bool ReadAt(QFile& file, std::uint64_t offset, std::uint64_t size, QByteArray& out) {
    if (!file.seek(static_cast<qint64>(offset)))
        return false;
    out = file.read(static_cast<qint64>(size));
    // A read that ends early is a failure, so callers never see partial data.
    return static_cast<std::uint64_t>(out.size()) == size;
}

std::optional<std::vector<ResourceEntry>> ParseDirectory(const QByteArray& dir,
                                                         std::uint64_t dataSize) {
    std::vector<ResourceEntry> entries;
    std::uint64_t pos = 0;
    const auto total = static_cast<std::uint64_t>(dir.size());
    while (pos < total) {
        // Comparing what is left, not pos plus a size, cannot overflow. One bad entry rejects the
        // whole directory.
        if (total - pos < layout::kDirectoryEntrySize || entries.size() >= layout::kMaxEntries)
            return std::nullopt;
        const char* p = dir.constData() + pos;
        const auto type = ReadLe<std::uint16_t>(p);
        const auto kind = static_cast<unsigned char>(p[2]);
        const auto idOrLength = ReadLe<std::uint32_t>(p + 4);
        const auto offset = ReadLe<std::uint64_t>(p + 8);
        const auto size = ReadLe<std::uint64_t>(p + 16);
        const auto checksum = ReadLe<std::uint64_t>(p + 24);
        pos += layout::kDirectoryEntrySize;
        // Subtracting after the first test avoids overflow: with 100 data bytes, offset 90 and
        // size 20 fail because only 10 bytes remain.
        if (offset > dataSize || size > dataSize - offset)
            return std::nullopt;
        // Kind 0 holds the id in the fixed part; kind 1 holds a byte length there, and the UTF-8
        // name follows the fixed part.
        if (kind == 0) {
            entries.push_back({static_cast<ResourceType>(type),
                               ResourceKey(static_cast<std::int32_t>(idOrLength)), offset, size,
                               checksum});
        } else if (kind == 1) {
            if (idOrLength == 0 || idOrLength > layout::kMaxNameBytes || total - pos < idOrLength)
                return std::nullopt;
            const QString name = QString::fromUtf8(dir.constData() + pos, idOrLength);
            pos += idOrLength;
            entries.push_back(
                {static_cast<ResourceType>(type), ResourceKey(name), offset, size, checksum});
        } else {
            return std::nullopt;
        }
    }
    return entries;
}

} // namespace

// The archive whose trailer ends at `end`, when there is a sound one.
std::optional<ResourceArchive> ResourceArchive::OpenEndingAt(QFile& file, std::uint64_t end) {
    if (end < layout::kTrailerSize)
        return std::nullopt;
    QByteArray trailer;
    if (!ReadAt(file, end - layout::kTrailerSize, layout::kTrailerSize, trailer))
        return std::nullopt;
    if (std::memcmp(trailer.constData(), layout::kMagic, sizeof layout::kMagic) != 0)
        return std::nullopt;
    // The offsets 8, 16, 24 and 32 must match those ResourceArchiveWriter::Build writes.
    const auto start = ReadLe<std::uint64_t>(trailer.constData() + 8);
    const auto dirOffset = ReadLe<std::uint64_t>(trailer.constData() + 16);
    const auto dirSize = ReadLe<std::uint64_t>(trailer.constData() + 24);
    const auto dirChecksum = ReadLe<std::uint64_t>(trailer.constData() + 32);

    // Every region must lie inside the file and the pieces must add up exactly.
    const std::uint64_t room = end - layout::kTrailerSize;
    // With room 1000, start 900, dirOffset 60 and dirSize 40 pass: 60 fits in 100, 40 fits in the
    // remaining 40, and the sum is 1000. The subtractions come in this order so that none can wrap
    // below zero.
    if (start > room || dirOffset > room - start || dirSize > room - start - dirOffset ||
        start + dirOffset + dirSize != room)
        return std::nullopt;
    // The size is limited before the read, so a damaged trailer cannot ask for a huge buffer.
    if (dirSize > layout::kMaxEntries * (layout::kDirectoryEntrySize + layout::kMaxNameBytes))
        return std::nullopt;
    QByteArray dir;
    if (!ReadAt(file, start + dirOffset, dirSize, dir))
        return std::nullopt;
    if (layout::Checksum(dir.constData(), dir.size()) != dirChecksum)
        return std::nullopt;
    // The data region runs from the archive's start to the directory, so dirOffset is also the
    // data size.
    auto entries = ParseDirectory(dir, dirOffset);
    if (!entries)
        return std::nullopt;

    ResourceArchive archive;
    archive.path_ = file.fileName();
    archive.archiveStart_ = start;
    // Load compares this with the size it finds later, to notice a file replaced since.
    archive.fileSize_ = static_cast<std::uint64_t>(file.size());
    archive.entries_ = std::move(*entries);
    return archive;
}

std::optional<ResourceArchive> ResourceArchive::Open(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A signed program ends with its certificate table, which a signer aligns to 8 bytes with
    // zeros after our archive.
    const auto table = FindCertificateTable(file);
    if (!table)
        return OpenEndingAt(file, static_cast<std::uint64_t>(file.size()));
    // An archive ending at 1005 with the table at 1008 is found at padding 3, after 1008, 1007 and
    // 1006 fail. The second condition keeps the subtraction from wrapping for a table near the
    // start.
    for (std::uint64_t padding = 0; padding < 8 && padding <= table->offset; ++padding) {
        if (auto archive = OpenEndingAt(file, table->offset - padding))
            return archive;
    }
    return std::nullopt;
}

const ResourceEntry* ResourceArchive::Find(ResourceType type, const ResourceKey& key) const {
    // The first match wins. The pointer refers into entries_, so it is valid only while this
    // archive lives unchanged.
    for (const auto& entry : entries_)
        if (entry.type == type && entry.key.Matches(key))
            return &entry;
    return nullptr;
}

std::optional<QByteArray> ResourceArchive::Load(const ResourceEntry& entry) const {
    QFile file(path_);
    // A different size means the stored offsets may no longer fit; a change that keeps the size is
    // left to the checksum below.
    if (!file.open(QIODevice::ReadOnly) || static_cast<std::uint64_t>(file.size()) != fileSize_)
        return std::nullopt;
    QByteArray data;
    if (!ReadAt(file, archiveStart_ + entry.offset, entry.size, data))
        return std::nullopt;
    if (layout::Checksum(data.constData(), data.size()) != entry.checksum)
        return std::nullopt;
    return data;
}

} // namespace platform
