#include "update/sink/PartFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

int OpenPartFile(const QByteArray& path, bool executable) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t mode = executable ? 0777 : 0666;
    // Mostly there is none to remove: the leftover of an interrupted run costs the extra calls.
    const int fd = ::open(path.constData(), kFlags, mode);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return -1;
    return ::open(path.constData(), kFlags, mode);
}

int ReplacedFileMode(const QString& target) {
    struct stat existing;
    if (::stat(QFile::encodeName(target).constData(), &existing) != 0)
        return -1;
    return static_cast<int>(existing.st_mode & 0777);
}

} // namespace update
