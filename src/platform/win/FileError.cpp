/*
 * Carries the calling thread's last Windows error as an int; read it before another call changes
 * it.
 */
#include "platform/FileError.h"

#include "WinText.h"

#include <windows.h>

namespace platform {

int LastFileError() {
    return static_cast<int>(::GetLastError());
}

QString FileErrorText(int code) {
    return SystemErrorText(static_cast<unsigned long>(code));
}

} // namespace platform
