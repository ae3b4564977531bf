#pragma once

#include <QString>

#include <cstdint>

namespace platform {

// An exclusive lock on a file, held until the lock goes or its holder dies (the system frees it
// then; no stale lock file is ever left to clear by hand). Another holder, in this process or
// another, is refused at once instead of waited for.
class ExclusiveLock {
public:
    enum class Outcome {
        Held,
        Busy,   // someone else holds it
        Failed, // the file could not be opened or created (LastFileError())
    };

    ExclusiveLock() = default;
    ~ExclusiveLock();
    ExclusiveLock(ExclusiveLock&& other) noexcept;
    ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    // The lock on the file at `path`, created (empty) when there is none. Programs this process
    // starts do not inherit it.
    static ExclusiveLock TryHold(const QString& path, Outcome* outcome);

    bool isHeld() const { return native_ != kInvalid; }
    explicit operator bool() const { return isHeld(); }
    void Release();

private:
    explicit ExclusiveLock(std::intptr_t native) : native_(native) {}

    static constexpr std::intptr_t kInvalid = -1;
    std::intptr_t native_ = kInvalid; // a descriptor, or a Windows HANDLE
};

} // namespace platform
