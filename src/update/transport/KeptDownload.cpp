#include "update/transport/KeptDownload.h"

#include "update/core/UpdateLog.h"
#include "update/transport/KeptFolder.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

namespace {

// A validator is sent back in a request header: anything longer than this, or not printable
// ASCII, is no strong ETag or HTTP date a server sends for a file.
constexpr qsizetype kValidatorLimit = 200;
// The file names kept bytes take: 40 hexadecimal digits, then one of these.
constexpr qsizetype kKeptNameDigits = 40;

QByteArray KeptName(const QString& path) {
    return QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex();
}

// Whether `name` is one the launcher gives kept bytes: nothing else in the folder is touched.
bool IsKeptName(const QByteArray& name) {
    if (name.size() <= kKeptNameDigits)
        return false;
    for (qsizetype i = 0; i < kKeptNameDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    const QByteArray suffix = name.mid(kKeptNameDigits);
    return suffix == ".bz2" || suffix == ".meta";
}

QByteArray Identity(const File& entry) {
    return "path " + entry.path.toUtf8() + "\nmd5 " + HashToHex(entry.hash).toLatin1() + "\nsize " +
           QByteArray::number(static_cast<qint64>(entry.size)) + '\n';
}

bool WriteAllTo(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

bool UsableValidator(const QByteArray& validator) {
    if (validator.isEmpty() || validator.size() > kValidatorLimit)
        return false;
    return std::all_of(validator.begin(), validator.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7e; });
}

KeptDownload::KeptDownload(const File& entry)
    : identity_(Identity(entry)),
      sizeLimit_(static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.size))) {
    const QByteArray base = KeptName(entry.path);
    bytesName_ = base + ".bz2";
    metaName_ = base + ".meta";
    dirFd_ = OpenKeptFolder(false);
    if (dirFd_ < 0)
        return;
    const int metaFd = ::openat(dirFd_, metaName_.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (metaFd < 0)
        return;
    // The identity, then one validator line that ends the file (a write cut short has no end).
    QByteArray text(4096, Qt::Uninitialized);
    const ssize_t got = ::read(metaFd, text.data(), static_cast<std::size_t>(text.size()));
    ::close(metaFd);
    text.truncate(got < 0 ? 0 : got);
    const QByteArray line = text.mid(identity_.size());
    const bool ours = text.startsWith(identity_) && line.startsWith("validator ");
    if (!ours || !line.endsWith('\n') || line.count('\n') != 1) {
        qCInfo(lcUpdate).noquote() << "kept bytes of" << entry.path
                                   << (ours ? "have no whole validator" : "belong to another file");
        Discard();
        return;
    }
    validator_ = line.mid(10).chopped(1);
    if (!UsableValidator(validator_)) {
        qCWarning(lcUpdate).noquote()
            << "kept bytes of" << entry.path << "have a validator no server sends: discarded";
        Discard();
        return;
    }
    struct stat info;
    if (::fstatat(dirFd_, bytesName_.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode))
        size_ = static_cast<std::uint64_t>(info.st_size);
    if (size_ > sizeLimit_) {
        qCWarning(lcUpdate).noquote() << "more bytes kept of" << entry.path << "(" << size_
                                      << ") than the update list gives its stream: discarded";
        Discard();
    }
}

KeptDownload::~KeptDownload() {
    Close();
    if (dirFd_ >= 0)
        ::close(dirFd_);
}

void KeptDownload::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool KeptDownload::Begin(const QByteArray& validator) {
    Discard();
    if (!UsableValidator(validator))
        return false;
    // Twice: another transfer may have removed the emptied folder between its opening and the
    // first file made in it.
    for (int attempt = 0; fd_ < 0 && attempt < 2; ++attempt) {
        if (dirFd_ < 0 && (dirFd_ = OpenKeptFolder(true)) < 0)
            return false;
        // The validator is on disk before the first byte: kept bytes never lack one.
        const QByteArray meta = identity_ + "validator " + validator + '\n';
        const int metaFd = ::openat(dirFd_, metaName_.constData(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        const bool written = metaFd >= 0 && WriteAllTo(metaFd, meta.constData(),
                                                       static_cast<std::size_t>(meta.size()));
        const int error = errno;
        if (metaFd >= 0 && ::close(metaFd) != 0)
            continue;
        if (written)
            fd_ = ::openat(dirFd_, bytesName_.constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            qCWarning(lcUpdate).noquote() << "cannot keep received bytes in" << kKeptDirectory
                                          << "errno" << (written ? errno : error);
            ::unlinkat(dirFd_, metaName_.constData(), 0);
            ::close(dirFd_);
            dirFd_ = -1;
        }
    }
    if (fd_ < 0)
        return false;
    validator_ = validator;
    return true;
}

bool KeptDownload::Continue() {
    Close();
    if (dirFd_ < 0)
        return false;
    fd_ = ::openat(dirFd_, bytesName_.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0)
        return false;
    // Only what was replayed counts: bytes of a write cut short are dropped.
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        Close();
        return false;
    }
    return true;
}

void KeptDownload::Append(const char* data, std::size_t size) {
    if (fd_ < 0)
        return;
    // Never more than the update list gives the entry's stream, whatever the decoder takes.
    if (size_ + size > sizeLimit_) {
        qCWarning(lcUpdate).noquote() << "the answer passes the stream size the update list "
                                         "gives; its bytes are no longer kept";
        Discard();
        return;
    }
    if (!WriteAllTo(fd_, data, size)) {
        qCWarning(lcUpdate).noquote()
            << "cannot keep received bytes in" << kKeptDirectory << "errno" << errno
            << "; a cut download of this file will start over";
        Discard();
        return;
    }
    size_ += size;
}

bool KeptDownload::Replay(const std::function<bool(const char*, std::size_t)>& feed) const {
    if (dirFd_ < 0)
        return false;
    const int fd = ::openat(dirFd_, bytesName_.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    std::uint64_t left = size_;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n =
            ::read(fd, chunk.data(),
                   std::min<std::uint64_t>(static_cast<std::uint64_t>(chunk.size()), left));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 && feed(chunk.constData(), static_cast<std::size_t>(n));
        if (ok)
            left -= static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return ok;
}

void KeptDownload::Discard() {
    Close();
    if (dirFd_ >= 0) {
        ::unlinkat(dirFd_, bytesName_.constData(), 0);
        ::unlinkat(dirFd_, metaName_.constData(), 0);
        ::close(dirFd_);
        dirFd_ = -1;
        RemoveKeptFolderIfEmpty();
    }
    size_ = 0;
    validator_.clear();
}

QByteArray RangeValidator(const QByteArray& etag, const QByteArray& lastModified) {
    const QByteArray tag = etag.trimmed();
    if (tag.startsWith('"') && tag.endsWith('"') && tag.size() >= 2)
        return tag;
    return lastModified.trimmed();
}

void DropKeptExcept(const std::vector<File>& list) {
    const int dirFd = OpenKeptFolder(false);
    if (dirFd < 0)
        return;
    QSet<QByteArray> wanted;
    for (const File& entry : list)
        if (!entry.path.isEmpty())
            wanted.insert(KeptName(entry.path));
    std::vector<QByteArray> names;
    if (DIR* dir = ::fdopendir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* e = ::readdir(dir))
            names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    for (const QByteArray& name : names) {
        if (name == "." || name == "..")
            continue;
        if (IsStoredChunkName(name))
            continue; // the depot's, kept by ChunkStore
        if (!IsKeptName(name)) {
            qCInfo(lcUpdate).noquote() << "left alone in" << kKeptDirectory << ":"
                                       << QString::fromLocal8Bit(name).left(200);
            continue;
        }
        if (wanted.contains(name.left(kKeptNameDigits)))
            continue;
        qCInfo(lcUpdate).noquote() << "kept bytes" << name << "no longer needed: removed";
        ::unlinkat(dirFd, name.constData(), 0);
    }
    ::close(dirFd);
    RemoveKeptFolderIfEmpty();
}

} // namespace update
