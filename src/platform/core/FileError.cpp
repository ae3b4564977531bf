/*
 * Wraps errno and its text; fetch the code before another call overwrites it.
 */
#include "platform/FileError.h"

#include <cerrno>
#include <cstring>

namespace platform {

int LastFileError() {
    return errno;
}

QString FileErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace platform
