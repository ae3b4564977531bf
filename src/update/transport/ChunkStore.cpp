/*
 * Stores compressed chunks on disk, one file per chunk, named by its SHA-256 digest in hex plus
 * ".zst". The constructor opens the folder once and the other methods work through that handle;
 * without a folder, Read gives nothing, Keep reports an error and the dropping methods do nothing.
 * Read checks the size of a stored file but does not compare its content with the digest.
 */
#include "update/transport/ChunkStore.h"

#include "update/core/UpdateLog.h"
#include "update/manifest/DepotLayout.h"
#include "update/transport/KeptFolder.h"

#include "platform/FileError.h"

namespace update {

namespace {

QByteArray StoredName(const Sha256& digest) {
    return DigestHex(digest).toLatin1() + ".zst";
}

// A stored frame is never larger than a chunk zstd could not shrink: anything larger is not one.
constexpr std::int64_t kStoredFrameLimit = std::int64_t(1) << 20;

} // namespace

ChunkStore::ChunkStore() : folder_(OpenKeptFolder(true)) {}

ChunkStore::~ChunkStore() {
    // The handle is closed before the folder is removed, which happens only when nothing is left
    // in it.
    folder_.Close();
    RemoveKeptFolderIfEmpty();
}

bool ChunkStore::Has(const Sha256& digest) const {
    return folder_.RegularFileSize(StoredName(digest)).has_value();
}

std::optional<QByteArray> ChunkStore::Read(const Sha256& digest) const {
    if (!folder_)
        return std::nullopt;
    platform::FileHandle file = folder_.OpenForReading(StoredName(digest));
    if (!file)
        return std::nullopt;
    const std::optional<std::int64_t> size = file.IsRegular() ? file.Size() : std::nullopt;
    if (!size || *size > kStoredFrameLimit)
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(*size), Qt::Uninitialized);
    qsizetype done = 0;
    // One read may return fewer bytes than asked, so the loop runs until the size is reached. A
    // file that shrank meanwhile yields nothing rather than a partly filled buffer.
    while (done < bytes.size()) {
        const std::int64_t got =
            file.Read(bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (got <= 0)
            break;
        done += got;
    }
    if (done != bytes.size())
        return std::nullopt;
    return bytes;
}

bool ChunkStore::Keep(const Sha256& digest, const QByteArray& frame, QString* error) {
    if (!folder_) {
        *error = QStringLiteral("no folder to keep chunks in");
        return false;
    }
    const QByteArray name = StoredName(digest);
    platform::FileHandle file = folder_.OpenForWriting(name);
    if (!file) {
        *error = platform::FileErrorText(platform::LastFileError());
        return false;
    }
    int failure = 0;
    if (!file.WriteAll(frame.constData(), static_cast<std::size_t>(frame.size())))
        failure = platform::LastFileError();
    // Closing can report a write error that the system had delayed. The first failure is the one
    // reported, and the file is then removed so that no partial chunk stays under a valid name.
    if (!file.Close() && failure == 0)
        failure = platform::LastFileError();
    if (failure != 0) {
        folder_.Remove(name);
        *error = platform::FileErrorText(failure);
        return false;
    }
    return true;
}

void ChunkStore::Drop(const Sha256& digest) {
    if (folder_)
        folder_.Remove(StoredName(digest));
}

void ChunkStore::DropExcept(const std::set<Sha256>& wanted) {
    if (!folder_)
        return;
    const std::vector<QByteArray> names = folder_.Names();
    int dropped = 0;
    for (const QByteArray& name : names) {
        if (!IsStoredChunkName(name))
            continue;
        // IsStoredChunkName has already required 64 digits plus the suffix, so taking the first 64
        // bytes stays in range.
        const std::optional<Sha256> digest = ParseDigestHex(QByteArrayView(name).first(64));
        if (digest && wanted.count(*digest))
            continue;
        folder_.Remove(name);
        ++dropped;
    }
    if (dropped > 0)
        qCInfo(lcUpdate) << "kept chunks no longer needed:" << dropped << "removed";
}

} // namespace update
