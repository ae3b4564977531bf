/*
 * Fills the chunk store for a release in stages, each spread over the cores by OnEveryCore. Write
 * cuts and hashes the files and stores their chunk lists, then compresses the chunks the store
 * lacks, then hands over to WritePatches for files of one chunk and WritePatchLists for files of
 * several. The patch stages come last because they weigh each patch against the stored frame of
 * its chunk. Stored files are named by digest, so one that exists is reused, and a run repeated
 * after a failure picks up what is already there. Results go back into the DepotFile entries and
 * stats_.
 */
#include "DepotWriter.h"

#include "ChunkPatchPlan.h"

#include "platform/ThreadSync.h"
#include "update/codec/ZstdChunk.h"
#include "update/codec/ZstdPatch.h"
#include "update/manifest/ChunkPatchList.h"
#include "update/manifest/DepotLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace publish {

namespace {

// Digest of a whole buffer in one call; used for raw chunk bytes and for the text of lists, which
// are stored under this value.
update::Sha256 Sha256Of(const void* data, std::size_t size) {
    update::Sha256 digest;
    EVP_Digest(data, size, digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

struct FreeDigest {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Runs `task(i)` for i in [0, count) on every core; the first error wins and stops the rest.
bool OnEveryCore(std::size_t count, const std::function<bool(std::size_t, QString*)>& task,
                 QString* error) {
    // The threads share one counter, and next++ hands each index to one thread. Once `failed` is
    // set, a thread finishes the task in hand and takes no further one. Tasks run side by side, so
    // each may change only its own element or atomics. A count of 0 runs nothing and succeeds.
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    platform::Mutex lock;
    auto work = [&] {
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            QString e;
            if (!task(i, &e)) {
                std::lock_guard guard(lock);
                // Several tasks can fail at about the same time; exchange lets the first one in
                // set the message and the others leave it alone.
                if (!failed.exchange(true))
                    *error = e;
            }
        }
    };
    std::vector<std::thread> pool;
    // hardware_concurrency may return 0 when the number is unknown; one thread must still run or
    // the tasks would be skipped and reported as done.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    return !failed;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a name in the store
// appears with its full contents. The exists() checks below rely on that: they take a file that is
// there as finished.
bool WriteAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

// Where a chunk's bytes are found for compressing it.
struct Origin {
    // Points into the caller's vector, which must not be resized while the chunks are being
    // stored.
    const DepotFile* file;
    std::int64_t offset;
    std::uint32_t length;
};

} // namespace

DepotWriter::DepotWriter(QString store, int level)
    : store_(std::move(store)), level_(level), chunker_(update::kDepotChunkSizes) {}

bool DepotWriter::Write(std::vector<DepotFile>& files, QString* error) {
    // Cut and hash every file. Reading it whole once more also proves it is still the file
    // whose SHA-256 files.xml gives.
    const bool cut = OnEveryCore(
        files.size(),
        [&](std::size_t i, QString* e) {
            // Each task touches its own element of `files`, so no lock is needed here.
            DepotFile& file = files[i];
            QFile in(file.source);
            if (!in.open(QIODevice::ReadOnly)) {
                *e = QStringLiteral("cannot read %1: %2").arg(file.source, in.errorString());
                return false;
            }
            const std::unique_ptr<EVP_MD_CTX, FreeDigest> whole(EVP_MD_CTX_new());
            EVP_DigestInit_ex(whole.get(), EVP_sha256(), nullptr);
            std::int64_t total = 0;
            file.chunks.clear();
            // One read serves both hashes: every piece goes into the digest of the whole file and
            // gets a digest of its own. The pieces are appended in file order, which later gives
            // each chunk's offset as the sum of the lengths before it.
            const bool read = chunker_.CutStream(in, [&](const unsigned char* data, std::size_t n) {
                EVP_DigestUpdate(whole.get(), data, n);
                file.chunks.push_back({Sha256Of(data, n), static_cast<std::uint32_t>(n)});
                total += static_cast<std::int64_t>(n);
                return true;
            });
            update::Sha256 digest;
            EVP_DigestFinal_ex(whole.get(), digest.data(), nullptr);
            if (!read || total != file.rawSize || digest != file.sha256) {
                *e = QStringLiteral("%1 changed while it was published; publish again")
                         .arg(file.source);
                return false;
            }
            file.list.reset();
            // A file of one chunk needs no list: its own SHA-256 is also the chunk's digest and
            // leads straight to it. The reset before this clears a list left from an earlier call.
            if (file.chunks.size() > 1) {
                const QByteArray list = update::FormatChunkList(file.chunks);
                file.list = Sha256Of(list.constData(), static_cast<std::size_t>(list.size()));
                const QString path = QDir(store_).filePath(
                    update::ChunkListPath(*file.list).section(QLatin1Char('/'), 1));
                // The name is the digest of the contents, so an existing file already holds this
                // list.
                if (!QFileInfo::exists(path) && !WriteAtomically(path, list, e))
                    return false;
            }
            return true;
        },
        error);
    if (!cut)
        return false;

    // The chunks the store lacks, each once.
    std::map<update::Sha256, Origin> missing;
    std::map<update::Sha256, bool> seen;
    stats_ = {};
    for (const DepotFile& file : files) {
        std::int64_t offset = 0;
        for (const update::ChunkRef& chunk : file.chunks) {
            ++stats_.chunks;
            // The first sight of a digest decides; repeats within a file or across files add to
            // stats_.chunks but not to the work. The offset must advance for repeats as well, or
            // the later chunks would be read from the wrong place.
            if (seen.emplace(chunk.digest, true).second) {
                const QString path = QDir(store_).filePath(
                    update::ChunkPath(chunk.digest).section(QLatin1Char('/'), 1));
                if (!QFileInfo::exists(path))
                    missing.emplace(chunk.digest, Origin{&file, offset, chunk.length});
            }
            offset += chunk.length;
        }
    }
    stats_.distinct = static_cast<std::int64_t>(seen.size());
    // Copied into a vector because the tasks address their work by index.
    const std::vector<std::pair<update::Sha256, Origin>> work(missing.begin(), missing.end());
    std::atomic<std::int64_t> storedBytes = 0;
    const bool stored = OnEveryCore(
        work.size(),
        [&](std::size_t i, QString* e) {
            const auto& [digest, origin] = work[i];
            QFile in(origin.file->source);
            QByteArray raw;
            // Failure to open or seek leaves `raw` empty, which the size check below turns into
            // the same error as changed bytes.
            if (in.open(QIODevice::ReadOnly) && in.seek(origin.offset))
                raw = in.read(origin.length);
            // A chunk stored under a name that is not its bytes' would be served for good.
            if (raw.size() != origin.length ||
                Sha256Of(raw.constData(), static_cast<std::size_t>(raw.size())) != digest) {
                *e = QStringLiteral("%1 changed while it was published; publish again")
                         .arg(origin.file->source);
                return false;
            }
            const QByteArray frame = update::CompressChunk(raw, level_);
            if (frame.isEmpty()) {
                *e = QStringLiteral("zstd failed on a chunk of %1").arg(origin.file->source);
                return false;
            }
            // Counts compressed bytes, from several threads at once, hence the atomic; it is
            // copied to stats_ after the threads have joined.
            storedBytes += frame.size();
            return WriteAtomically(
                QDir(store_).filePath(update::ChunkPath(digest).section(QLatin1Char('/'), 1)),
                frame, e);
        },
        error);
    stats_.written = static_cast<std::int64_t>(work.size());
    stats_.storedBytes = storedBytes;
    // The order matters: the patch stages look up the frames stored above, and they are skipped if
    // storing failed, so `error` keeps the first message.
    return stored && WritePatches(files, error) && WritePatchLists(files, error);
}

// Turns a depot path into a path on disk: its first part stands for the store directory itself and
// is dropped.
QString DepotWriter::StoreFile(const QString& depotPath) const {
    return QDir(store_).filePath(depotPath.section(QLatin1Char('/'), 1));
}

// Handles files that were one chunk before and are one chunk now, with different bytes. The patch
// is made from the one chunk to the other, and patchFrom names the earlier one; it stays empty
// when no patch is worth having or can be made.
bool DepotWriter::WritePatches(std::vector<DepotFile>& files, QString* error) {
    std::vector<DepotFile*> candidates;
    for (DepotFile& file : files) {
        file.patchFrom.reset();
        if (file.chunks.size() == 1 && file.earlier.size() == 1 &&
            file.earlier[0].digest != file.chunks[0].digest)
            candidates.push_back(&file);
    }
    std::atomic<std::int64_t> written = 0;
    const bool done = OnEveryCore(
        candidates.size(),
        [&](std::size_t i, QString* e) {
            DepotFile& file = *candidates[i];
            const update::ChunkRef& now = file.chunks[0];
            const update::ChunkRef& before = file.earlier[0];
            const QString target = StoreFile(update::ChunkPatchPath(now.digest, before.digest));
            // The name holds both digests, so an existing file is the patch for this very pair. It
            // is recorded but not counted as written.
            if (QFileInfo::exists(target)) {
                file.patchFrom = before.digest;
                return true;
            }
            // The earlier chunk gone from the store (pruned) or damaged: no patch, the chunk
            // itself serves.
            const std::optional<QByteArray> earlier = StoredChunk(before);
            if (!earlier)
                return true;
            QFile in(file.source);
            QByteArray raw;
            // Asks for one byte more than the chunk has: a file that has grown since it was cut
            // then gives a size that differs from now.length.
            if (in.open(QIODevice::ReadOnly))
                raw = in.read(now.length + 1);
            if (raw.size() != now.length ||
                Sha256Of(raw.constData(), static_cast<std::size_t>(raw.size())) != now.digest) {
                *e = QStringLiteral("%1 changed while it was published; publish again")
                         .arg(file.source);
                return false;
            }
            const QByteArray patch = update::MakeZstdPatch(*earlier, raw, level_);
            if (patch.isEmpty()) {
                *e = QStringLiteral("zstd failed on a patch of %1").arg(file.source);
                return false;
            }
            // A patch is kept when it is at most half the size of the chunk's stored frame. For a
            // frame of 1000 bytes, 500 passes and 501 is dropped, and patchFrom stays empty.
            if (patch.size() * 2 > QFileInfo(StoreFile(update::ChunkPath(now.digest))).size())
                return true;
            if (!WriteAtomically(target, patch, e))
                return false;
            file.patchFrom = before.digest;
            ++written;
            return true;
        },
        error);
    stats_.patches += written;
    return done;
}

// Gives the raw bytes of a stored chunk, or nothing if it is absent, does not decompress or does
// not match its digest. The digest is that of the raw bytes, not of the compressed frame, so it
// can be checked only after decompressing.
std::optional<QByteArray> DepotWriter::StoredChunk(const update::ChunkRef& chunk) const {
    QFile stored(StoreFile(update::ChunkPath(chunk.digest)));
    QByteArray raw;
    if (!stored.open(QIODevice::ReadOnly) ||
        !update::DecompressChunk(stored.readAll(), chunk.length, &raw) ||
        Sha256Of(raw.constData(), static_cast<std::size_t>(raw.size())) != chunk.digest)
        return std::nullopt;
    return raw;
}

bool DepotWriter::WritePatchLists(std::vector<DepotFile>& files, QString* error) {
    // Every new chunk of a changed file of several chunks, each a task of its own.
    struct Task {
        DepotFile* file;
        std::size_t chunk;
        std::int64_t offset;
        // The earlier chunks whose joined bytes the patch is made against, in file order.
        std::vector<update::ChunkRef> reference;
        // Set by the task itself when its patch is in the store, and read after all threads have
        // joined.
        bool kept = false;
    };
    std::vector<Task> tasks;
    for (DepotFile& file : files) {
        file.patchList.reset();
        if (file.chunks.size() < 2 || file.earlier.empty())
            continue;
        // The plan has one slot for each chunk of the file. A slot is empty when the earlier
        // release already has that chunk, and no task is made for it.
        const auto plan = PlanChunkPatches(file.earlier, file.chunks);
        // A new chunk that occurs twice in the file gets one task, with the reference planned for
        // its first place.
        std::set<update::Sha256> planned;
        std::int64_t offset = 0;
        for (std::size_t i = 0; i < plan.size(); offset += file.chunks[i].length, ++i)
            if (plan[i] && planned.insert(file.chunks[i].digest).second)
                tasks.push_back({&file, i, offset, *plan[i]});
    }
    std::atomic<std::int64_t> written = 0;
    const bool done = OnEveryCore(
        tasks.size(),
        [&](std::size_t i, QString* e) {
            Task& task = tasks[i];
            const update::ChunkRef& now = task.file->chunks[task.chunk];
            // The key is taken from the whole reference, so the same chunk patched from other
            // neighbours gets another name.
            const QString target = StoreFile(
                update::ChunkPatchPath(now.digest, update::PatchReferenceKey(task.reference)));
            if (QFileInfo::exists(target)) {
                task.kept = true;
                return true;
            }
            // The patch depends on these bytes in exactly this order, the same order in which the
            // reference goes into the patch list. One chunk that cannot be had gives up the whole
            // patch, not the publish.
            QByteArray reference;
            for (const update::ChunkRef& chunk : task.reference) {
                const std::optional<QByteArray> bytes = StoredChunk(chunk);
                if (!bytes)
                    return true; // pruned or damaged: the chunk itself serves
                reference += *bytes;
            }
            QFile in(task.file->source);
            QByteArray raw;
            if (in.open(QIODevice::ReadOnly) && in.seek(task.offset))
                raw = in.read(now.length);
            if (raw.size() != now.length ||
                Sha256Of(raw.constData(), static_cast<std::size_t>(raw.size())) != now.digest) {
                *e = QStringLiteral("%1 changed while it was published; publish again")
                         .arg(task.file->source);
                return false;
            }
            const QByteArray patch = update::MakeZstdPatch(reference, raw, level_);
            if (patch.isEmpty()) {
                *e = QStringLiteral("zstd failed on a patch of %1").arg(task.file->source);
                return false;
            }
            // Worth a request of its own only when it saves a tenth of the chunk's frame.
            if (patch.size() * 10 > QFileInfo(StoreFile(update::ChunkPath(now.digest))).size() * 9)
                return true;
            if (!WriteAtomically(target, patch, e))
                return false;
            task.kept = true;
            ++written;
            return true;
        },
        error);
    if (!done)
        return false;
    // Adds to what WritePatches counted; Write has set the statistics to zero before both.
    stats_.patches += written;
    // Tasks were made in file order, so each list comes out in the order of its file's chunks and
    // equal input gives an equal digest. A file with no kept patch gets no entry here, and its
    // patchList stays empty.
    std::map<DepotFile*, std::vector<update::ChunkPatch>> lists;
    for (const Task& task : tasks)
        if (task.kept)
            lists[task.file].push_back({task.file->chunks[task.chunk].digest, task.reference});
    for (auto& [file, patches] : lists) {
        const QByteArray list = update::FormatChunkPatchList(patches);
        file->patchList = Sha256Of(list.constData(), static_cast<std::size_t>(list.size()));
        const QString path = StoreFile(update::ChunkPatchListPath(*file->patchList));
        if (!QFileInfo::exists(path) && !WriteAtomically(path, list, error))
            return false;
    }
    return true;
}

} // namespace publish
