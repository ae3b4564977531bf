#pragma once

#include "update/core/File.h"
#include "update/sink/ChunkAssembly.h"

#include <QString>

#include <stop_token>
#include <vector>

namespace update {

// How writing a file from depot chunks ended.
enum class DepotFileFault {
    None,
    Open,     // the part file could not be created
    Assembly, // a chunk could not be had, a write failed, or the chunks are not the file's
    Hash,     // the content's MD5 is not the entry's
    Rename,   // the verified file could not take its name
    Stopped,
};

struct DepotFileResult {
    DepotFileFault fault = DepotFileFault::None;
    QString reason; // the run log's words (the system's text for a failed call)
    AssemblyStats stats;
};

// Writes `entry` from its chunks as the decoding sink writes a stream: into a part file beside
// the target, never through a link planted there, checked against the entry's MD5 (and SHA-256,
// which names the content), then renamed over the target with the replaced file's permissions.
// Nothing is left under the part file's name when it fails.
DepotFileResult WriteDepotFile(const File& entry, const std::vector<ChunkRef>& chunks,
                               const ChunkSources& sources, const MissingChunk& missing,
                               std::stop_token stop);

} // namespace update
