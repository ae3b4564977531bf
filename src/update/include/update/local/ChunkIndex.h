#pragma once

#include "update/manifest/ChunkList.h"
#include "update/sink/ChunkAssembly.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace update {

// What the launcher knows of the chunks in installed files, kept beside data.dat (its name in
// LauncherStateNames.h), so that a depot update finds the chunks the player has without reading
// unchanged files again. A record holds for a file only while its size and modification time
// are the ones recorded; even then every chunk taken from it is checked against its name, so a
// wrong record costs a fetch, never a wrong byte.
class ChunkIndex {
public:
    struct IndexedFile {
        std::int64_t size = 0;
        std::int64_t modified = 0; // nanoseconds since the epoch
        std::vector<ChunkRef> chunks;
    };

    // The index at `path`; empty when there is none or it is damaged (the run log says so).
    static ChunkIndex Load(const QString& path);
    // Replaces the file atomically; false with *error when it could not be written.
    bool Save(const QString& path, QString* error) const;

    // Records that the file at `posixPath` (relative to the game directory) holds `chunks` as it
    // is now; forgets it when it cannot be looked at.
    void Record(const QString& posixPath, std::vector<ChunkRef> chunks);
    // The record of a file that has not changed since it was recorded.
    const IndexedFile* Current(const QString& posixPath) const;
    // Adds where the chunks of every unchanged recorded file lie.
    void AddSources(ChunkSources* sources) const;
    // Forgets the files that are gone.
    void DropMissing();

    std::size_t size() const { return records_.size(); }

private:
    std::map<QString, IndexedFile> records_;
};

// Where the index lives for the game program `gameExecutable`: beside its data.dat.
QString ChunkIndexPath(const QString& gameExecutable);

} // namespace update
