#pragma once

#include "update/core/ChunkSizes.h"
#include "update/core/File.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace update {

// One entry of a depot release, as files.xml gives it (DepotLayout.h).
struct DepotEntry {
    QString path;
    Sha256 sha256{};
    std::int64_t rawSize = 0;
    std::optional<Sha256> chunkList; // none: one chunk named by sha256, or an empty file
    std::optional<Sha256> patchFrom; // one chunk offered as a patch from this one (DepotLayout.h)
    std::optional<Sha256> patchList; // several chunks: the list of their patches (ChunkPatchList.h)
};

struct DepotRelease {
    ChunkSizes sizes{};
    std::vector<DepotEntry> entries;
};

// The depot that the files.xml `body` offers: none when it offers none. A release whose depot
// attribute, or an entry's sha256, rawsize or chunks attribute, cannot be read is refused
// (`error` says which), so that a launcher takes the .bz2 route instead of guessing. The
// launcher's own entry is never part of a depot.
std::optional<DepotRelease> ReadDepotRelease(const QByteArray& body, QString* error);

} // namespace update
