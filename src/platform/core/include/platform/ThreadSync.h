#pragma once

// The locks and the condition variable the program's threads share. On Linux they are the C++
// library's own. On Windows they are the system's slim reader/writer lock and condition
// variable: the MinGW library's (winpthreads) take a kernel semaphore or event for every
// contended lock, wait and wake, a system call each (under Wine a round trip to its server,
// about fifteen times slower in a hand-off between two threads), and a lost wake-up there left
// a thread waiting for good.
#include <chrono>
#include <mutex>
#include <shared_mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace platform {

#ifdef _WIN32

// Each holds a system object of one pointer's size, all zero when free (SRWLOCK_INIT,
// CONDITION_VARIABLE_INIT): no windows.h here, for the headers that include this.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;
    void* native_handle() noexcept { return &lock_; }

private:
    void* lock_ = nullptr;
};

// Held by one writer or by any number of readers (the same kind of system lock).
class SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;
    void lock_shared() noexcept;
    bool try_lock_shared() noexcept;
    void unlock_shared() noexcept;

private:
    void* lock_ = nullptr;
};

class ConditionVariable {
public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    void notify_one() noexcept;
    void notify_all() noexcept;

    void wait(std::unique_lock<Mutex>& lock) { WaitMilliseconds(lock, kForever); }
    template <class Predicate> void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
        while (!ready())
            wait(lock);
    }
    // True when `ready` holds, false when the time ran out first.
    template <class Rep, class Period, class Predicate>
    bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& time,
                  Predicate ready) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (!ready()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero())
                return ready();
            // Rounded up: a wait of no milliseconds would spin until the deadline.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            WaitMilliseconds(lock, ms < kForever ? static_cast<unsigned long>(ms) : kForever - 1);
        }
        return true;
    }

private:
    static constexpr unsigned long kForever = 0xFFFFFFFFul; // INFINITE
    void WaitMilliseconds(std::unique_lock<Mutex>& lock, unsigned long ms);

    void* variable_ = nullptr;
};

#else

using Mutex = std::mutex;
using SharedMutex = std::shared_mutex;
using ConditionVariable = std::condition_variable;

#endif

} // namespace platform
