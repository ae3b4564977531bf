/*
 * Locks and condition variables built on Win32 slim reader/writer locks: each method forwards to
 * one system call on storage inside the object, and a wait sleeps on the same lock that
 * Mutex::lock takes.
 */
#include "platform/ThreadSync.h"

#include <windows.h>

namespace platform {

// The casts below rely on both system types being one pointer wide; another size stops the build
// here.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

SRWLOCK* Native(Mutex& mutex) {
    return static_cast<SRWLOCK*>(mutex.native_handle());
}

} // namespace

// Not recursive: a thread that locks again while holding the mutex deadlocks.
void Mutex::lock() noexcept {
    ::AcquireSRWLockExclusive(Native(*this));
}

bool Mutex::try_lock() noexcept {
    return ::TryAcquireSRWLockExclusive(Native(*this)) != 0;
}

void Mutex::unlock() noexcept {
    ::ReleaseSRWLockExclusive(Native(*this));
}

void SharedMutex::lock() noexcept {
    ::AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&lock_));
}

bool SharedMutex::try_lock() noexcept {
    return ::TryAcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&lock_)) != 0;
}

void SharedMutex::unlock() noexcept {
    ::ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&lock_));
}

void SharedMutex::lock_shared() noexcept {
    ::AcquireSRWLockShared(reinterpret_cast<SRWLOCK*>(&lock_));
}

bool SharedMutex::try_lock_shared() noexcept {
    return ::TryAcquireSRWLockShared(reinterpret_cast<SRWLOCK*>(&lock_)) != 0;
}

// Pairs only with a shared acquire; an exclusive hold must end through unlock().
void SharedMutex::unlock_shared() noexcept {
    ::ReleaseSRWLockShared(reinterpret_cast<SRWLOCK*>(&lock_));
}

void ConditionVariable::notify_one() noexcept {
    ::WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&variable_));
}

void ConditionVariable::notify_all() noexcept {
    ::WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&variable_));
}

// The caller must hold the lock: it is released while sleeping and held again on return, even
// after a timeout. Flags 0 mean it is held exclusively. The result is dropped, so a wake, a
// timeout and a spurious wake look alike and the caller must recheck its condition.
void ConditionVariable::WaitMilliseconds(std::unique_lock<Mutex>& lock, unsigned long ms) {
    ::SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&variable_),
                                Native(*lock.mutex()), ms, 0);
}

} // namespace platform
