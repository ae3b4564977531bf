#pragma once

#include "platform/ThreadSync.h"
#include "update/core/File.h"
#include "update/status/PendingStatus.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace update {

// The work one check shares between its workers.
struct CheckWork {
    std::vector<File>* entries = nullptr;
    std::size_t terminator = 0; // index of the terminator entry: the workers stop there
    // The order in which entries are handed out (indices below terminator); empty: in the
    // entries' own order.
    std::vector<std::size_t> order;
    std::size_t nextIndex = 0; // entries handed out so far; guarded by lock
    std::size_t barShown = 0;  // the bar's last position set; guarded by lock
    platform::Mutex lock;
    bool quick = false;
    double lastTimestamp = 0.0;
    // Moves the total bar: its progress is coalesced with the run's own, so the latest position
    // set is the one shown, whichever thread set it.
    PendingStatus* pending = nullptr;
    // The run's stop: workers take no further entry once it is requested.
    std::stop_token stop;
    // The first exception a worker met (guarded by lock); the check rethrows it after joining.
    std::exception_ptr error;
    // Per entry (empty: none): its folder is missing, so the file is too and is not looked up.
    std::vector<char> inMissingFolder;
};

// Which entries lie in a folder that is not there (a fresh install: all of them), found with
// one look-up per folder instead of one per file.
std::vector<char> EntriesInMissingFolders(const std::vector<File>& entries, std::size_t count);

// The order in which a check hands out its entries: the ones it will hash first, largest
// first, so that the big files go to different workers and none is left with a long tail; then
// the rest in their own order.
std::vector<std::size_t> CheckOrder(const std::vector<File>& entries, std::size_t count,
                                    bool quick);

// One worker of the local check: takes entries one at a time and marks those found current
// (size 0). It never waits for the GUI thread: the total bar's position (the number of
// entries handed out) is posted without waiting and coalesced.
class TCheckerThread {
public:
    explicit TCheckerThread(CheckWork& work);
    ~TCheckerThread();
    TCheckerThread(const TCheckerThread&) = delete;
    TCheckerThread& operator=(const TCheckerThread&) = delete;

    void WaitFor();

    // Whether an entry is current on disk (the check's decision table).
    static bool IsCurrent(const File& entry, bool quick, double lastTimestamp,
                          const std::function<void()>& beforeHashing = {});

private:
    void Execute();
    void CheckEntries();

    CheckWork& work_;
    std::jthread thread_;
};

} // namespace update
