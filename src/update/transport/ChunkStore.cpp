#include "update/transport/ChunkStore.h"

#include "update/core/UpdateLog.h"
#include "update/manifest/DepotLayout.h"
#include "update/transport/KeptFolder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

namespace {

QByteArray StoredName(const Sha256& digest) {
    return DigestHex(digest).toLatin1() + ".zst";
}

// A stored frame is never larger than a chunk zstd could not shrink: anything larger is not one.
constexpr off_t kStoredFrameLimit = off_t(1) << 20;

} // namespace

ChunkStore::ChunkStore() : dirFd_(OpenKeptFolder(true)) {}

ChunkStore::~ChunkStore() {
    if (dirFd_ >= 0)
        ::close(dirFd_);
    RemoveKeptFolderIfEmpty();
}

bool ChunkStore::Has(const Sha256& digest) const {
    struct stat info;
    return dirFd_ >= 0 &&
           ::fstatat(dirFd_, StoredName(digest).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

std::optional<QByteArray> ChunkStore::Read(const Sha256& digest) const {
    if (dirFd_ < 0)
        return std::nullopt;
    const int fd =
        ::openat(dirFd_, StoredName(digest).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    std::optional<QByteArray> frame;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kStoredFrameLimit) {
        QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t got =
                ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        if (done == bytes.size())
            frame = std::move(bytes);
    }
    ::close(fd);
    return frame;
}

bool ChunkStore::Keep(const Sha256& digest, const QByteArray& frame, QString* error) {
    if (dirFd_ < 0) {
        *error = QStringLiteral("no folder to keep chunks in");
        return false;
    }
    const QByteArray name = StoredName(digest);
    const int fd = ::openat(dirFd_, name.constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype done = 0;
    int failure = 0;
    while (done < frame.size()) {
        const ssize_t w =
            ::write(fd, frame.constData() + done, static_cast<std::size_t>(frame.size() - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            failure = w < 0 ? errno : ENOSPC;
            break;
        }
        done += w;
    }
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        ::unlinkat(dirFd_, name.constData(), 0);
        *error = QString::fromLocal8Bit(std::strerror(failure));
        return false;
    }
    return true;
}

void ChunkStore::Drop(const Sha256& digest) {
    if (dirFd_ >= 0)
        ::unlinkat(dirFd_, StoredName(digest).constData(), 0);
}

void ChunkStore::DropExcept(const std::set<Sha256>& wanted) {
    if (dirFd_ < 0)
        return;
    std::vector<QByteArray> names;
    if (DIR* dir = ::fdopendir(::fcntl(dirFd_, F_DUPFD_CLOEXEC, 0))) {
        ::rewinddir(dir); // the copy shares its position with the folder's descriptor
        while (const dirent* e = ::readdir(dir))
            names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    int dropped = 0;
    for (const QByteArray& name : names) {
        if (!IsStoredChunkName(name))
            continue;
        const std::optional<Sha256> digest = ParseDigestHex(QByteArrayView(name).first(64));
        if (digest && wanted.count(*digest))
            continue;
        ::unlinkat(dirFd_, name.constData(), 0);
        ++dropped;
    }
    if (dropped > 0)
        qCInfo(lcUpdate) << "kept chunks no longer needed:" << dropped << "removed";
}

} // namespace update
