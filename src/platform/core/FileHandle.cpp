/*
 * Owns one POSIX descriptor together with its path and a durable flag. The factory functions open
 * the descriptor and return a default-constructed handle when that fails; reads, writes and
 * metadata calls then act on it directly. Moving hands the descriptor over and leaves the source
 * invalid. Either Close or the destructor gives it back, and only Close reports whether that went
 * well.
 */
#include "platform/FileHandle.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace platform {

namespace {
int Fd(std::intptr_t native) {
    return static_cast<int>(native);
}
} // namespace

FileHandle::~FileHandle() {
    if (isOpen())
        ::close(Fd(native_));
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(std::exchange(other.native_, kInvalid)), path_(std::move(other.path_)),
      durable_(other.durable_) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (isOpen())
            ::close(Fd(native_));
        native_ = std::exchange(other.native_, kInvalid);
        path_ = std::move(other.path_);
        durable_ = other.durable_;
    }
    return *this;
}

// O_EXCL lets the open succeed only if it makes the file itself, so a leftover of the same name is
// unlinked and the open tried once more. ENOENT from the unlink means the leftover has gone
// meanwhile, which clears the way just as well. There is no third try.
FileHandle FileHandle::CreatePart(const QString& path, bool executable) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // The umask still takes its bits off: under 022, 0777 becomes 0755 and 0666 becomes 0644.
    const mode_t mode = executable ? 0777 : 0666;
    const QByteArray name = QFile::encodeName(path);
    // Mostly there is none to remove: the leftover of an interrupted run costs the extra calls.
    int fd = ::open(name.constData(), kFlags, mode);
    if (fd < 0 && errno == EEXIST) {
        if (::unlink(name.constData()) == 0 || errno == ENOENT)
            fd = ::open(name.constData(), kFlags, mode);
    }
    return fd < 0 ? FileHandle() : FileHandle(fd, path, true);
}

FileHandle FileHandle::OpenForAppending(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? FileHandle() : FileHandle(fd, path, false);
}

FileHandle FileHandle::OpenForReading(const QString& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; IsRegular can
    // then tell such a file from a plain one. Symbolic links are followed here, unlike in the
    // other two opens.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? FileHandle() : FileHandle(fd, path, false);
}

bool FileHandle::IsRegular() const {
    struct stat info;
    return ::fstat(Fd(native_), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::int64_t> FileHandle::Size() const {
    struct stat info;
    if (::fstat(Fd(native_), &info) != 0)
        return std::nullopt;
    return std::int64_t(info.st_size);
}

std::optional<std::int64_t> FileHandle::FreeSpace() const {
    struct statvfs fs;
    if (::fstatvfs(Fd(native_), &fs) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. The cap keeps the value within the signed type.
    return static_cast<std::int64_t>(std::min<unsigned long long>(
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize, INT64_MAX / 2));
}

std::int64_t FileHandle::Read(char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(Fd(native_), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Loops because write may take fewer bytes than asked: with size 10 and a first write of 4, the
// next starts at data + 4 with 6 left. The count in stored is set on failure too, so the caller
// can learn how much went in. A size of 0 succeeds without a write.
bool FileHandle::WriteAll(const char* data, std::size_t size, std::size_t* stored) {
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t w = ::write(Fd(native_), data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller to report.
            if (w == 0)
                errno = ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    if (stored)
        *stored = done;
    return ok;
}

// pread leaves the file position alone, so this does not disturb Read. It may return fewer bytes
// than size, and 0 at the end of the file.
std::int64_t FileHandle::ReadAt(std::int64_t offset, char* data, std::size_t size) const {
    for (;;) {
        const ssize_t got = ::pread(Fd(native_), data, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool FileHandle::WriteAllAt(std::int64_t offset, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::pwrite(Fd(native_), data + done, size - done,
                                   static_cast<off_t>(offset + std::int64_t(done)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool FileHandle::Truncate(std::int64_t size) {
    return ::ftruncate(Fd(native_), static_cast<off_t>(size)) == 0;
}

bool FileHandle::SetMode(int mode) {
    return ::fchmod(Fd(native_), static_cast<mode_t>(mode)) == 0;
}

void FileHandle::AdviseSequential() {
    ::posix_fadvise(Fd(native_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void FileHandle::StartWriteback(std::int64_t from, std::int64_t to) {
    // This only starts the writing of dirty pages and promises no durability. An empty range must
    // be skipped: a length of 0 would mean everything from the offset to the end of the file.
    if (to > from)
        ::sync_file_range(Fd(native_), from, to - from, SYNC_FILE_RANGE_WRITE);
}

bool FileHandle::Close() {
    if (!isOpen())
        return true;
    // The handle is marked invalid before the result is known. Linux frees the descriptor even
    // when close reports an error, so closing again could hit a number already in use elsewhere.
    const int closed = ::close(Fd(std::exchange(native_, kInvalid)));
    return closed == 0;
}

} // namespace platform
