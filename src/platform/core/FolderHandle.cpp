/*
 * Keeps a folder open by descriptor and reaches the files in it by name relative to that
 * descriptor. Open first makes sure that it holds a real folder belonging to the effective user.
 * Later calls use the *at functions, so they go on acting on that same folder even if its path is
 * renamed or replaced. The stored path serves here to label the file handles, not to find the
 * files.
 */
#include "platform/FolderHandle.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {
int Fd(std::intptr_t native) {
    return static_cast<int>(native);
}
// A name as the calls take it: NUL-terminated.
QByteArray Name(QByteArrayView name) {
    return name.toByteArray();
}
} // namespace

FolderHandle::~FolderHandle() {
    Close();
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : native_(std::exchange(other.native_, kInvalid)), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::exchange(other.native_, kInvalid);
        path_ = std::move(other.path_);
    }
    return *this;
}

void FolderHandle::Close() {
    if (isOpen())
        ::close(Fd(std::exchange(native_, kInvalid)));
}

// With create set, a name that already exists is let through as EEXIST, and the open below judges
// what stands there. outcome is written on every way out.
FolderHandle FolderHandle::Open(const QString& path, bool create, Outcome* outcome) {
    const QByteArray name = QFile::encodeName(path);
    if (create && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *outcome = Outcome::CannotCreate;
        return {};
    }
    // O_DIRECTORY and O_NOFOLLOW refuse a plain file or a symbolic link as the last path
    // component. Both end as NotAFolder, as does every other error but ENOENT.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *outcome = errno == ENOENT ? Outcome::Missing : Outcome::NotAFolder;
        return {};
    }
    struct stat info;
    // Asked of the descriptor rather than the path, so that the owner checked is that of the
    // folder actually held.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
        *outcome = Outcome::NotOwned;
        return {};
    }
    FolderHandle folder;
    folder.native_ = fd;
    folder.path_ = path;
    *outcome = Outcome::Opened;
    return folder;
}

std::optional<std::int64_t> FolderHandle::RegularFileSize(QByteArrayView name) const {
    struct stat info;
    // A symbolic link is looked at itself, not followed, so it counts as not regular and gives
    // nullopt.
    if (!isOpen() ||
        ::fstatat(Fd(native_), Name(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    return std::int64_t(info.st_size);
}

FileHandle FolderHandle::OpenForReading(QByteArrayView name) const {
    const int fd = ::openat(Fd(native_), Name(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? FileHandle()
                  : FileHandle(fd, path_ + QLatin1Char('/') + QString::fromLocal8Bit(name), false);
}

FileHandle FolderHandle::OpenForWriting(QByteArrayView name) const {
    // O_TRUNC empties an existing file at once. Mode 0600 applies only to a file made here; an
    // existing one keeps its own.
    const int fd = ::openat(Fd(native_), Name(name).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? FileHandle()
                  : FileHandle(fd, path_ + QLatin1Char('/') + QString::fromLocal8Bit(name), false);
}

FileHandle FolderHandle::CreateForReadingAndWriting(QByteArrayView name) const {
    // O_EXCL fails on any existing name, a symbolic link included, so a file returned from here is
    // new.
    const int fd = ::openat(Fd(native_), Name(name).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? FileHandle()
                  : FileHandle(fd, path_ + QLatin1Char('/') + QString::fromLocal8Bit(name), false);
}

FileHandle FolderHandle::OpenForAppending(QByteArrayView name) const {
    // O_CREAT is left out: a missing file gives a default-constructed handle instead of being
    // made.
    const int fd =
        ::openat(Fd(native_), Name(name).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    return fd < 0 ? FileHandle()
                  : FileHandle(fd, path_ + QLatin1Char('/') + QString::fromLocal8Bit(name), false);
}

bool FolderHandle::Remove(QByteArrayView name) const {
    return ::unlinkat(Fd(native_), Name(name).constData(), 0) == 0;
}

std::vector<QByteArray> FolderHandle::Names() const {
    std::vector<QByteArray> names;
    // closedir also closes the descriptor the stream was given, so it gets a duplicate and the
    // folder's own stays open. If no stream can be made, the list is empty.
    if (DIR* dir = ::fdopendir(::fcntl(Fd(native_), F_DUPFD_CLOEXEC, 0))) {
        ::rewinddir(dir); // the copy shares its position with the folder's descriptor
        while (const dirent* e = ::readdir(dir)) {
            const QByteArrayView entry(e->d_name);
            if (entry != "." && entry != "..")
                names.emplace_back(entry.toByteArray());
        }
        ::closedir(dir);
    }
    return names;
}

} // namespace platform
