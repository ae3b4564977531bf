/*
 * Keeps the progress and failure state shared by the transfers of one download phase. EntryStarted
 * fills a transfer's slot, Received updates it and Release empties it. One mutex guards the slots,
 * the byte counters and the kept exception, while the failure claim and the stop flag are atomics.
 * ClaimFailure and KeepException both raise that flag, and transfers see it through ShouldStop.
 */
#include "update/transport/TransferPhase.h"

#include "update/status/StatusTexts.h"

namespace update {

TransferPhase::TransferPhase(RunContext& run, std::size_t slots)
    : run_(run), slots_(slots == 0 ? 1 : slots) {}

// Both callers already hold lock_, so it is not taken here. The bar spans the occupied slots: 100
// of 300 bytes in one and 250 of 500 in another show as 350 of 800.
void TransferPhase::SetFileBar() {
    std::int64_t size = 0;
    std::uint64_t consumed = 0;
    for (const Slot& s : slots_) {
        size += s.size;
        consumed += s.consumed;
    }
    run_.pending.SetFileMax(size).SetFilePosition(static_cast<std::int64_t>(consumed));
}

void TransferPhase::EntryStarted(std::size_t slot, const File& entry) {
    bool first = false;
    {
        std::lock_guard guard(lock_);
        slots_[slot] = Slot{entry.size, 0};
        run_.pending.SetStatusText(run_.StatusText(Message::Downloading) + entry.path);
        SetFileBar();
        if (!announced_) {
            announced_ = first = true;
            run_.pending.SetStatusId(TagWithPath(Message::Downloading))
                .SetLabelsVisible(true)
                .SetSpeedText(QString());
            run_.sampleBytes = run_.receivedBytes;
        }
    }
    // Later entries reach the window with the progress report of the chunk that started them.
    if (first)
        run_.pending.Publish();
}

void TransferPhase::Received(std::size_t slot, std::uint64_t bytes, std::uint64_t entryConsumed) {
    {
        std::lock_guard guard(lock_);
        slots_[slot].consumed = entryConsumed;
        run_.receivedBytes += bytes;
        run_.pending.SetTotalPosition(static_cast<std::int64_t>(run_.receivedBytes))
            .SetDownloadText(SizeText(run_.receivedBytes, run_.totalBytes));
        SetFileBar();
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double> elapsed = now - run_.sampleTime;
        // Speed is averaged over more than a second, so 3000000 bytes in 1.5 seconds count as
        // 2000000 per second.
        if (elapsed.count() > 1.0) {
            run_.pending.SetSpeedText(
                SpeedText((run_.receivedBytes - run_.sampleBytes) / elapsed.count()));
            run_.sampleTime = now;
            run_.sampleBytes = run_.receivedBytes;
        }
    }
    run_.pending.Publish();
}

void TransferPhase::Release(std::size_t slot) {
    std::lock_guard guard(lock_);
    slots_[slot] = Slot{};
}

std::uint64_t TransferPhase::received() {
    std::lock_guard guard(lock_);
    return run_.receivedBytes;
}

// True for the first transfer to fail and for repeated calls by that same one: a failed exchange
// leaves the current holder in expected.
bool TransferPhase::ClaimFailure(const DecodeTransfer* transfer) {
    const DecodeTransfer* expected = nullptr;
    const bool first = failed_.compare_exchange_strong(expected, transfer);
    stopping_.store(true, std::memory_order_release);
    return first || expected == transfer;
}

const DecodeTransfer* TransferPhase::failed() {
    return failed_.load();
}

// The transfer that claimed the failure is not stopped by its own flag. After KeepException alone
// failed_ is still null, so no transfer is exempt.
bool TransferPhase::ShouldStop(const DecodeTransfer* transfer) const {
    return (stopping() && failed_.load() != transfer) || run_.StopRequested();
}

void TransferPhase::KeepException(std::exception_ptr error) {
    {
        std::lock_guard guard(lock_);
        if (!exception_)
            exception_ = std::move(error);
    }
    stopping_.store(true, std::memory_order_release);
}

void TransferPhase::RethrowException() {
    std::exception_ptr error;
    {
        std::lock_guard guard(lock_);
        error = exception_;
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace update
