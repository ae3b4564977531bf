#include "platform/ExclusiveLock.h"

#include "LongPath.h"

#include <windows.h>

#include <utility>

namespace platform {

namespace {
HANDLE Native(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}
} // namespace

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

// A byte-range lock over the whole file, on this handle only: another handle to the file, even
// in this process, is refused, as flock(2) refuses another descriptor on Linux. The system frees
// it when the handle closes, which it does for a process that ends or dies. The file is shared
// for reading, writing and deleting, so only the lock keeps others out, never an open handle.
ExclusiveLock ExclusiveLock::TryHold(const QString& path, Outcome* outcome) {
    // Not inherited (no security attributes): a program started meanwhile cannot keep it.
    const HANDLE handle = ::CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *outcome = Outcome::Failed;
        return ExclusiveLock();
    }
    OVERLAPPED from{}; // the range starts at byte 0
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &from)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        ::SetLastError(error);
        *outcome = error == ERROR_LOCK_VIOLATION ? Outcome::Busy : Outcome::Failed;
        return ExclusiveLock();
    }
    *outcome = Outcome::Held;
    return ExclusiveLock(reinterpret_cast<std::intptr_t>(handle));
}

void ExclusiveLock::Release() {
    if (native_ != kInvalid)
        ::CloseHandle(Native(std::exchange(native_, kInvalid)));
}

} // namespace platform
