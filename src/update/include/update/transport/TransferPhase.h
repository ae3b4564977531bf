#pragma once

#include "platform/ThreadSync.h"
#include "update/core/File.h"
#include "update/status/RunContext.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace update {

class DecodeTransfer;

// What the transfers of one download phase share when several run at once, each on a thread
// of its own: the progress they sum into, the one failure the phase reports and the lock that
// keeps their message boxes one at a time.
class TransferPhase {
public:
    // `slots` transfers at most run at the same time; each reports under its own slot.
    TransferPhase(RunContext& run, std::size_t slots);

    RunContext& run() { return run_; }
    const RunContext& run() const { return run_; }

    // A transfer in `slot` moved to `entry`: the status line names it, and the file bar
    // counts it. The phase's first entry also sets the line's tag and shows the size and speed
    // lines (the caller waits until they are shown).
    void EntryStarted(std::size_t slot, const File& entry);
    // `bytes` more arrived in `slot`, whose current entry has consumed `entryConsumed`.
    void Received(std::size_t slot, std::uint64_t bytes, std::uint64_t entryConsumed);
    // The transfer in `slot` ended its work; the file bar stops counting its entry.
    void Release(std::size_t slot);
    // Bytes of the phase received so far.
    std::uint64_t received();
    // A file of the phase was verified and put in place (counted for the log, not named).
    void CountVerified() { verified_.fetch_add(1, std::memory_order_relaxed); }
    std::size_t verified() const { return verified_.load(std::memory_order_relaxed); }

    // The first failure of the phase: true for the transfer that claims it first (and when it
    // claims again); every other transfer is asked to stop.
    bool ClaimFailure(const DecodeTransfer* transfer);
    // The transfer whose failure the phase reports, null while none failed.
    const DecodeTransfer* failed();
    // Whether `transfer` should give up because another one failed or the run was stopped.
    bool ShouldStop(const DecodeTransfer* transfer) const;
    // An exception that ended a transfer inside a callback or a worker: the first is kept
    // (every transfer is asked to stop) and rethrown on the run's thread after the workers
    // were joined.
    void KeepException(std::exception_ptr error);
    void RethrowException();
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    // Held while a transfer shows a box: one at a time.
    platform::Mutex& boxes() { return boxes_; }

private:
    struct Slot {
        std::int64_t size = 0;
        std::uint64_t consumed = 0;
    };
    void SetFileBar();

    RunContext& run_;
    platform::Mutex lock_;
    std::vector<Slot> slots_;
    bool announced_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> verified_{0};
    std::atomic<const DecodeTransfer*> failed_{nullptr};
    std::exception_ptr exception_; // guarded by lock_
    platform::Mutex boxes_;
};

} // namespace update
