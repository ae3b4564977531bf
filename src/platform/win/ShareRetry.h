#pragma once

#include <windows.h>

namespace platform {

// Calls `attempt` (a BOOL-returning system call) again while another process holds the file
// for a moment (a virus scanner or an indexer opening what was just written), for about two
// seconds in short waits; then its failure stands, with the system's code in GetLastError().
template <typename Attempt> bool RetriedWhileShared(Attempt attempt) {
    constexpr int kWaits = 40;
    constexpr DWORD kWaitMilliseconds = 50;
    for (int wait = 0;; ++wait) {
        if (attempt())
            return true;
        const DWORD error = ::GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          error == ERROR_ACCESS_DENIED;
        if (!held || wait == kWaits) {
            ::SetLastError(error);
            return false;
        }
        ::Sleep(kWaitMilliseconds);
    }
}

} // namespace platform
