#include "platform/ExclusiveLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace platform {

ExclusiveLock::~ExclusiveLock() {
    Release();
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : native_(std::exchange(other.native_, kInvalid)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
    if (this != &other) {
        Release();
        native_ = std::exchange(other.native_, kInvalid);
    }
    return *this;
}

// flock(2) locks the open file, not the process: a second open of the same file in this
// process is refused too, and the lock goes with the last descriptor (closed at exit or death).
ExclusiveLock ExclusiveLock::TryHold(const QString& path, Outcome* outcome) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *outcome = Outcome::Failed;
        return ExclusiveLock();
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *outcome = Outcome::Busy;
        ::close(fd);
        return ExclusiveLock();
    }
    *outcome = Outcome::Held;
    return ExclusiveLock(fd);
}

void ExclusiveLock::Release() {
    if (native_ != kInvalid)
        ::close(static_cast<int>(std::exchange(native_, kInvalid)));
}

} // namespace platform
