#include "update/transport/KeptFolder.h"

#include "update/core/LauncherStateNames.h"
#include "update/core/UpdateLog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

int OpenKeptFolder(bool create) {
    if (create && ::mkdir(kKeptDirectory, 0700) != 0 && errno != EEXIST) {
        qCWarning(lcUpdate).noquote() << "cannot create" << kKeptDirectory << "errno" << errno
                                      << "; cut downloads start over";
        return -1;
    }
    const int fd = ::open(kKeptDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            qCWarning(lcUpdate).noquote()
                << kKeptDirectory << "is not a folder (a link?), errno" << errno
                << "; it is left alone and cut downloads start over";
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        qCWarning(lcUpdate).noquote() << kKeptDirectory
                                      << "belongs to another user; it is left "
                                         "alone and cut downloads start over";
        ::close(fd);
        return -1;
    }
    return fd;
}

void RemoveKeptFolderIfEmpty() {
    ::rmdir(kKeptDirectory);
}

bool IsStoredChunkName(QByteArrayView name) {
    constexpr qsizetype kDigits = 64;
    if (name.size() != kDigits + 4 || !name.endsWith(".zst"))
        return false;
    return std::all_of(name.begin(), name.begin() + kDigits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace update
