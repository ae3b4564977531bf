#pragma once

#include "platform/ThreadSync.h"

#include <QString>

#include <chrono>
#include <mutex>
#include <thread>

namespace update {

// While the files of a download phase are written, their file system is synced every so often on
// a thread of its own: the disk writes them while the phase goes on, and the sync that must end
// before data.dat may say they are there then finds little left to write, instead of every byte
// of the phase at once. Only a head start: the closing sync still vouches for the files.
class BackgroundSync {
public:
    BackgroundSync(QString directory, std::chrono::milliseconds period);
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

private:
    const QString directory_;
    platform::Mutex lock_;
    platform::ConditionVariable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace update
