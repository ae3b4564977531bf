/*
 * Keeps compressed chunks on disk between runs, found by their SHA-256. Chunks lie either in pack
 * files, as records one after another, or loose in a file each; the constructor scans the folder
 * into index_ and loose_, and lookups then go by these two. Keep appends records to packs made by
 * this run, while packs of earlier runs are only read. lock_ is held shared for reading and for
 * writing record bytes, and exclusively to change the maps or the list of packs; each pack's own
 * mutex lets one writer at a time append to it.
 */
#include "update/transport/ChunkStore.h"

#include "update/codec/ZstdChunk.h"
#include "update/core/UpdateLog.h"
#include "update/manifest/DepotLayout.h"
#include "update/transport/KeptFolder.h"

#include "platform/FileError.h"
#include "platform/ThreadSync.h"

#include <algorithm>
#include <cstring>

namespace update {

namespace {

// The 64 hexadecimal digits come first because the constructor reads the digest back from exactly
// that part of the name.
QByteArray StoredName(const Sha256& digest) {
    return DigestHex(digest).toLatin1() + ".zst";
}

// A stored frame is never larger than the largest chunk a depot may name (16 MiB, DepotLayout)
// as zstd could not shrink it: anything larger is not one.
const std::int64_t kStoredFrameLimit = std::int64_t(ChunkFrameLimit(std::size_t(16) << 20));

// A record: the magic, the chunk's SHA-256, the frame's length (little-endian), the frame.
constexpr char kMagic[4] = {'M', 'V', 'C', 'K'};
// 4 + 32 + 4 = 40 bytes, so the frame of a record at offset 0 starts at 40.
constexpr std::size_t kHeader = sizeof(kMagic) + 32 + 4;

// This run's packs: one per fetching worker, as the workers fetch (more would only be files).
constexpr std::size_t kWritablePacks = 4;

// One read may return less than asked, so it goes on from where the last one ended. An end of file
// or an error before `length` bytes gives nothing at all, never a part.
std::optional<QByteArray> ReadWhole(const platform::FileHandle& file, std::int64_t offset,
                                    std::int64_t length) {
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const std::int64_t got = file.ReadAt(offset + done, bytes.data() + done,
                                             static_cast<std::size_t>(bytes.size() - done));
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return bytes;
}

std::optional<QByteArray> ReadLoose(const platform::FolderHandle& folder, const Sha256& digest) {
    platform::FileHandle file = folder.OpenForReading(StoredName(digest));
    if (!file)
        return std::nullopt;
    // The size is checked before ReadWhole allocates a buffer of that size; anything but a regular
    // file counts as having none.
    const std::optional<std::int64_t> size = file.IsRegular() ? file.Size() : std::nullopt;
    if (!size || *size > kStoredFrameLimit)
        return std::nullopt;
    return ReadWhole(file, 0, *size);
}

} // namespace

ChunkStore::ChunkStore() : ChunkStore(OpenKeptFolder(true), false) {}

ChunkStore::ChunkStore(LookOnly) : ChunkStore(OpenKeptFolder(false), true) {}

ChunkStore::ChunkStore(platform::FolderHandle folder, bool lookOnly)
    : folder_(std::move(folder)), lookOnly_(lookOnly) {
    // Without a folder the store stays empty: Has and Read find nothing, and Keep reports an
    // error.
    if (!folder_)
        return;
    for (const QByteArray& name : folder_.Names()) {
        if (IsChunkPackName(name))
            ReadPack(name);
        else if (IsStoredChunkName(name))
            if (const std::optional<Sha256> digest = ParseDigestHex(QByteArrayView(name).first(64)))
                loose_.insert(*digest);
    }
}

ChunkStore::~ChunkStore() {
    // A look-only store leaves the disk as it found it.
    if (lookOnly_)
        return;
    // Packs this run made but never completed a record in are removed, so that they do not pile up
    // or keep the folder from being empty.
    for (const std::size_t i : writable_)
        if (packs_[i]->end == 0) {
            packs_[i]->file.Close();
            folder_.Remove(packs_[i]->name);
        }
    // The packs go before the folder is closed and tested for emptiness, as they hold open files
    // in it.
    packs_.clear();
    folder_.Close();
    RemoveKeptFolderIfEmpty();
}

// Rebuilds the index of one pack by walking from header to header. With frames of 100 and 50
// bytes, the records start at 0 and 140 and the pack ends at 230; if the file has only 200 bytes,
// the second frame does not fit, the walk stops, and `end` is 140.
void ChunkStore::ReadPack(const QByteArray& name) {
    platform::FileHandle file = folder_.OpenForReading(name);
    const std::optional<std::int64_t> size = file && file.IsRegular() ? file.Size() : std::nullopt;
    if (!size)
        return;
    const std::size_t pack = packs_.size();
    std::int64_t at = 0;
    // Up to the first record that is cut (a kill while it was written) or not one.
    while (at + std::int64_t(kHeader) <= *size) {
        unsigned char header[kHeader];
        if (file.ReadAt(at, reinterpret_cast<char*>(header), kHeader) != std::int64_t(kHeader) ||
            std::memcmp(header, kMagic, sizeof(kMagic)) != 0)
            break;
        Sha256 digest;
        std::copy(header + sizeof(kMagic), header + sizeof(kMagic) + 32, digest.begin());
        const unsigned char* l = header + sizeof(kMagic) + 32;
        const std::uint32_t length =
            l[0] | (l[1] << 8) | (l[2] << 16) | (std::uint32_t(l[3]) << 24);
        // The length comes from the file, so it is held against the limit and the file's size
        // before anything relies on it. A zero length ends the walk too, which is why Keep refuses
        // empty frames.
        if (length == 0 || length > kStoredFrameLimit ||
            at + std::int64_t(kHeader + length) > *size)
            break;
        // If a digest occurs in several records, the first one read stays in the index.
        index_.emplace(digest, Place{pack, at + std::int64_t(kHeader), length});
        at += std::int64_t(kHeader + length);
    }
    auto held = std::make_unique<Pack>();
    held->name = name;
    held->file = std::move(file);
    held->end = at;
    // Place refers to a pack by its position here, so packs_ only grows while the store is in use.
    packs_.push_back(std::move(held));
}

// Called with lock_ held exclusively, as it extends packs_ and writable_. If chunks-0 and chunks-2
// are present, the new packs are 1, 3, 4 and 5. Fewer than four are enough to go on; only when
// none could be made does it fail, with the last file error seen.
bool ChunkStore::OpenWritablePacks(QString* error) {
    std::set<QByteArray> taken;
    for (const auto& pack : packs_)
        taken.insert(pack->name);
    int failure = 0;
    // Past the packs cut runs left (each keeps its numbers), with a few tries to spare.
    const std::size_t tries = taken.size() + kWritablePacks + 64;
    for (std::size_t n = 0; writable_.size() < kWritablePacks && n < tries; ++n) {
        const QByteArray name = "chunks-" + QByteArray::number(n) + ".pack";
        if (taken.count(name))
            continue;
        // Made anew: a file of that name a player put there is not written into.
        platform::FileHandle file = folder_.CreateForReadingAndWriting(name);
        if (!file) {
            failure = platform::LastFileError();
            continue;
        }
        auto pack = std::make_unique<Pack>();
        pack->name = name;
        pack->file = std::move(file);
        writable_.push_back(packs_.size());
        packs_.push_back(std::move(pack));
    }
    if (writable_.empty())
        *error = platform::FileErrorText(failure);
    return !writable_.empty();
}

bool ChunkStore::Has(const Sha256& digest) const {
    std::shared_lock guard(lock_);
    return index_.count(digest) != 0 || loose_.count(digest) != 0;
}

std::optional<QByteArray> ChunkStore::Read(const Sha256& digest) const {
    if (!folder_)
        return std::nullopt;
    // Held during the read itself, so that DropExcept cannot close the pack's file in the middle
    // of it.
    std::shared_lock guard(lock_);
    if (const auto found = index_.find(digest); found != index_.end())
        return ReadWhole(packs_[found->second.pack]->file, found->second.offset,
                         found->second.length);
    if (loose_.count(digest))
        return ReadLoose(folder_, digest);
    return std::nullopt;
}

bool ChunkStore::Keep(const Sha256& digest, const QByteArray& frame, QString* error) {
    if (!folder_) {
        *error = QStringLiteral("no folder to keep chunks in");
        return false;
    }
    // A later run would take such a record for the end of its pack, and lose what follows it.
    if (frame.isEmpty() || frame.size() > kStoredFrameLimit) {
        *error = QStringLiteral("a frame of %1 bytes is not a chunk's").arg(frame.size());
        return false;
    }
    QByteArray record;
    record.reserve(qsizetype(kHeader) + frame.size());
    record.append(kMagic, sizeof(kMagic));
    record.append(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size()));
    const auto length = static_cast<std::uint32_t>(frame.size());
    for (int shift = 0; shift < 32; shift += 8)
        record.append(char((length >> shift) & 0xff));
    record.append(frame);

    // Shared is enough while writing: other workers can fill other packs and readers go on, yet
    // packs_ cannot change underneath.
    std::shared_lock shared(lock_);
    while (writable_.empty()) {
        shared.unlock();
        {
            std::unique_lock only(lock_);
            // Asked again, since another worker may have opened the packs between the two locks.
            if (writable_.empty() && !OpenWritablePacks(error))
                return false;
        }
        shared.lock();
    }
    // The first pack no other worker is writing, else this worker's turn's.
    const std::size_t start = turn_.fetch_add(1, std::memory_order_relaxed);
    // With four packs and a turn of 5, the worker tries position 1, then 2, 3 and 0, and if all
    // are busy waits for 1. Trying first keeps workers from queueing on one pack while another is
    // idle.
    std::size_t chosen = writable_[start % writable_.size()];
    std::unique_lock<platform::Mutex> writing(packs_[chosen]->writing, std::try_to_lock);
    for (std::size_t i = 1; !writing.owns_lock() && i < writable_.size(); ++i) {
        chosen = writable_[(start + i) % writable_.size()];
        writing = std::unique_lock<platform::Mutex>(packs_[chosen]->writing, std::try_to_lock);
    }
    if (!writing.owns_lock()) {
        chosen = writable_[start % writable_.size()];
        writing = std::unique_lock<platform::Mutex>(packs_[chosen]->writing);
    }
    Pack& pack = *packs_[chosen];
    const std::int64_t at = pack.end;
    // A record cut short is written over by the next one, and read as the end of the pack.
    if (!pack.file.WriteAllAt(at, record.constData(), static_cast<std::size_t>(record.size()))) {
        *error = platform::FileErrorText(platform::LastFileError());
        return false;
    }
    // Moved only after the whole record is written; until then the next writer would start at the
    // old end.
    pack.end = at + record.size();
    writing.unlock();
    // A shared lock cannot be turned into an exclusive one: asking for the second while holding
    // the first would block forever. The index entry comes last, so no reader is sent to a record
    // still being written.
    shared.unlock();
    std::unique_lock only(lock_);
    index_.insert_or_assign(digest, Place{chosen, at + std::int64_t(kHeader), length});
    return true;
}

void ChunkStore::Drop(const Sha256& digest) {
    std::unique_lock guard(lock_);
    // Only the index entry goes; the record's bytes stay in the pack, whereas a loose chunk's file
    // is removed.
    index_.erase(digest);
    if (loose_.erase(digest))
        folder_.Remove(StoredName(digest));
}

void ChunkStore::DropExcept(const std::set<Sha256>& wanted) {
    if (!folder_)
        return;
    std::unique_lock guard(lock_);
    int dropped = 0;
    // Counts the wanted records of each pack. Packs are never rewritten: one wanted chunk keeps
    // its whole pack, and a pack with none is deleted.
    std::vector<int> live(packs_.size(), 0);
    for (auto it = index_.begin(); it != index_.end();) {
        if (wanted.count(it->first)) {
            ++live[it->second.pack];
            ++it;
        } else {
            it = index_.erase(it);
            ++dropped;
        }
    }
    for (auto it = loose_.begin(); it != loose_.end();) {
        if (wanted.count(*it)) {
            ++it;
            continue;
        }
        folder_.Remove(StoredName(*it));
        it = loose_.erase(it);
        ++dropped;
    }
    for (std::size_t i = 0; i < packs_.size(); ++i)
        if (live[i] == 0 && packs_[i]->file.isOpen()) {
            packs_[i]->file.Close();
            folder_.Remove(packs_[i]->name);
            // The Pack object stays in packs_ so that the positions in index_ and writable_ remain
            // right. Once writable_ is empty, the next Keep opens new packs, and the names still
            // listed are passed over.
            writable_.erase(std::remove(writable_.begin(), writable_.end(), i), writable_.end());
        }
    if (dropped > 0)
        qCInfo(lcUpdate) << "kept chunks no longer needed:" << dropped << "removed";
}

std::vector<Sha256> ChunkStore::Digests() const {
    std::shared_lock guard(lock_);
    std::vector<Sha256> digests;
    for (const auto& [digest, place] : index_)
        digests.push_back(digest);
    // A chunk held both in a pack and loose is listed twice.
    digests.insert(digests.end(), loose_.begin(), loose_.end());
    return digests;
}

std::vector<Sha256> ChunkStore::KeptDigests() {
    return ChunkStore(LookOnly{}).Digests();
}

} // namespace update
