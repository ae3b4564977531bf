/*
 * Wraps single file system calls for Qt paths: each path is encoded for the system, and the
 * outcome comes back as a bool or an optional.
 */
#include "platform/FileOperations.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<FileFacts> LookUpFile(const QString& path) {
    struct stat info;
    // stat follows symbolic links, so the facts are those of the target, and a dangling link gives
    // nullopt.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.regular = S_ISREG(info.st_mode);
    facts.size = info.st_size;
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The cast comes first so that the
    // product is 64 bits wide.
    facts.modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    facts.mode = static_cast<int>(info.st_mode & 0777);
    return facts;
}

bool RenameOver(const QString& from, const QString& to) {
    // An existing target is replaced in one step; the call fails if the names lie on different
    // file systems.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool RemoveFile(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool MakeFolder(const QString& path) {
    return ::mkdir(QFile::encodeName(path).constData(), 0755) == 0;
}

bool RemoveEmptyFolder(const QString& path) {
    return ::rmdir(QFile::encodeName(path).constData()) == 0;
}

bool MakeHardLink(const QString& existing, const QString& link) {
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) ==
           0;
}

// Qt's removal removes a symbolic link inside as a file, never what it leads to; given a link
// itself, it would empty the folder the link leads to.
bool RemoveTree(const QString& path) {
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode))
        return RemoveFile(path);
    return QDir(path).removeRecursively();
}

void SettleWrittenFiles() {}

bool SyncFileSystem(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The folder only selects the file system: syncfs writes out everything pending on it, not
    // just this folder.
    const bool synced = ::syncfs(fd) == 0;
    // close may change errno, so the value syncfs left is put back for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

} // namespace platform
