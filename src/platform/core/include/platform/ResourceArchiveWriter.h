#pragma once

#include "platform/ResourceTypes.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace platform {

// Builds a resource archive and appends it to a file, replacing any archive already there.
class ResourceArchiveWriter {
public:
    // Starts from the entries of the archive already in `path` (none when it has no archive).
    // Returns false when the file cannot be read.
    bool LoadExisting(const QString& path, QString* error);

    void Set(ResourceType type, const ResourceKey& key, const QByteArray& data);
    bool Remove(ResourceType type, const ResourceKey& key);

    // Archive bytes for a program part of `archiveStart` bytes.
    QByteArray Build(std::uint64_t archiveStart) const;

    // Writes `programPath`'s program part followed by the archive to `outPath`, atomically;
    // the file mode of `programPath` is kept. `programPath` and `outPath` may be the same file.
    // A signed Windows program loses its Authenticode signature (it would no longer be valid).
    bool WriteTo(const QString& programPath, const QString& outPath, QString* error) const;

private:
    struct Item {
        ResourceType type;
        ResourceKey key;
        QByteArray data;
    };
    std::vector<Item> items_;
};

} // namespace platform
