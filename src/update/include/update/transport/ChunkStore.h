#pragma once

#include "update/core/File.h"

#include "platform/FileHandle.h"
#include "platform/FolderHandle.h"
#include "platform/ThreadSync.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace update {

// Depot chunks a run fetched, kept as the server sent them (one zstd frame each) in the kept
// folder until the files that need them are written: a run that is stopped or killed leaves
// them for the next one, which fetches only what is still missing.
//
// The frames go one after another into a few pack files ("chunks-<n>.pack"), each record a
// header (magic, the chunk's SHA-256, the frame's length) and the frame: tens of thousands of
// chunks then cost a few files, not a file each to create, open and remove (slow everywhere,
// slower still where a virus scanner looks at every new file). A later run reads the records
// back up to the first that is cut or not one; a frame is checked against its name whenever it
// is used, so one damaged by a kill is simply fetched again. The "<sha256>.zst" files that runs
// of earlier versions kept are still read and removed. Shared by the phase's threads.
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
    // Stores `frame` under `digest`. False with *error (the system's text) when it could not be
    // written whole; nothing is stored under the name then.
    bool Keep(const Sha256& digest, const QByteArray& frame, QString* error);
    void Drop(const Sha256& digest);
    // Forgets every stored chunk not in `wanted` (one an abandoned release needed), and removes
    // the files that then hold none.
    void DropExcept(const std::set<Sha256>& wanted);
    // The chunks it holds.
    std::vector<Sha256> Digests() const;
    // The chunks the kept folder holds, looked at without changing anything there (another
    // process may be keeping chunks in it meanwhile).
    static std::vector<Sha256> KeptDigests();

private:
    struct LookOnly {};
    explicit ChunkStore(LookOnly);
    ChunkStore(platform::FolderHandle folder, bool lookOnly);
    struct Pack {
        QByteArray name;
        platform::FileHandle file;
        platform::Mutex writing; // one record at a time
        std::int64_t end = 0;    // guarded by `writing`
    };
    struct Place {
        std::size_t pack;
        std::int64_t offset; // of the frame
        std::uint32_t length;
    };
    void ReadPack(const QByteArray& name);
    bool OpenWritablePacks(QString* error);

    platform::FolderHandle folder_;
    const bool lookOnly_ = false;
    mutable platform::SharedMutex lock_; // the members below; a pack's file is used under it shared
    std::vector<std::unique_ptr<Pack>> packs_; // a removed one stays, closed
    std::vector<std::size_t> writable_;        // this run's packs
    std::map<Sha256, Place> index_;
    std::set<Sha256> loose_; // "<sha256>.zst" files
    std::atomic<std::size_t> turn_{0};
};

} // namespace update
