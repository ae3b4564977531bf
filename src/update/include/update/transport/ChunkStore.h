#pragma once

#include "update/core/File.h"

#include "platform/FolderHandle.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>

namespace update {

// Depot chunks a run fetched, kept as the server sent them (one zstd frame each, named
// "<sha256>.zst") in the kept folder until the files that need them are written: a run that is
// stopped or killed leaves them for the next one, which fetches only what is still missing.
// A frame is checked against its name whenever it is used, so one cut short by a kill is
// simply fetched again. Shared by the phase's threads: each call opens what it needs.
class ChunkStore {
public:
    ChunkStore();
    ~ChunkStore();
    ChunkStore(const ChunkStore&) = delete;
    ChunkStore& operator=(const ChunkStore&) = delete;

    // False when the kept folder cannot be used (a link, another user's): nothing is kept.
    bool usable() const { return folder_.isOpen(); }

    bool Has(const Sha256& digest) const;
    // The stored frame; none when there is none or it cannot be read.
    std::optional<QByteArray> Read(const Sha256& digest) const;
    // Stores `frame` under `digest`'s name. False with *error (the system's text) when it could
    // not be written whole; nothing is left under the name then.
    bool Keep(const Sha256& digest, const QByteArray& frame, QString* error);
    void Drop(const Sha256& digest);
    // Removes every stored chunk not in `wanted` (one an abandoned release needed).
    void DropExcept(const std::set<Sha256>& wanted);

private:
    platform::FolderHandle folder_;
};

} // namespace update
