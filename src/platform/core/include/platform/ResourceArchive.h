#pragma once

#include "platform/ResourceTypes.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct ResourceEntry {
    ResourceType type;
    ResourceKey key;
    std::uint64_t offset = 0; // from the archive's first byte
    std::uint64_t size = 0;
    std::uint64_t checksum = 0;
};

// Reader for the resource archive appended to a file (byte layout in docs/resource-archive.md),
// found before an Authenticode certificate table when the file is a signed Windows program.
// A file without an archive, or with a damaged one, opens as "no archive": every lookup fails.
class ResourceArchive {
public:
    static std::optional<ResourceArchive> Open(const QString& path);

    const ResourceEntry* Find(ResourceType type, const ResourceKey& key) const;
    // Reads and verifies an entry's bytes; nothing when the file changed or the bytes are damaged.
    std::optional<QByteArray> Load(const ResourceEntry& entry) const;
    std::uint64_t size(const ResourceEntry& entry) const { return entry.size; }

    const std::vector<ResourceEntry>& entries() const { return entries_; }
    // Length of the file before the archive: the program itself.
    std::uint64_t archiveStart() const { return archiveStart_; }

private:
    static std::optional<ResourceArchive> OpenEndingAt(QFile& file, std::uint64_t end);

    QString path_;
    std::uint64_t archiveStart_ = 0;
    std::uint64_t fileSize_ = 0;
    std::vector<ResourceEntry> entries_;
};

// The archive layout, shared by the reader and the writer.
namespace archive_layout {
inline constexpr char kMagic[8] = {'M', 'G', 'R', 'S', 'R', 'C', '0', '1'};
inline constexpr std::uint64_t kTrailerSize = 40;
inline constexpr std::uint64_t kDirectoryEntrySize = 32; // without the name bytes
inline constexpr std::uint32_t kMaxEntries = 4096;
inline constexpr std::uint32_t kMaxNameBytes = 256;
std::uint64_t Checksum(const char* data, std::size_t size, std::uint64_t seed = 0);
} // namespace archive_layout

} // namespace platform
