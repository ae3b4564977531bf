/*
 * A background thread calls SyncFileSystem on one directory after each period, until the
 * destructor sets the stop flag, wakes the thread and joins it.
 */
#include "update/run/BackgroundSync.h"

#include "platform/FileOperations.h"

namespace update {

BackgroundSync::BackgroundSync(QString directory, std::chrono::milliseconds period)
    : directory_(directory.isEmpty() ? QStringLiteral(".") : std::move(directory)) {
    thread_ = std::thread([this, period] {
        std::unique_lock guard(lock_);
        while (!stop_.wait_for(guard, period, [this] { return stopping_; })) {
            // Unlocked during the sync, so the destructor can set the flag meanwhile.
            guard.unlock();
            // A failure here is the closing sync's to report.
            platform::SyncFileSystem(directory_);
            guard.lock();
        }
    });
}

BackgroundSync::~BackgroundSync() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

} // namespace update
