#pragma once

#include "platform/ThreadSync.h"
#include "update/core/File.h"
#include "update/manifest/ChunkList.h"

#include <QString>

#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace update {

class ChunkIndex;
struct DepotEntry;
struct DepotFileResult;

// What the steps of a depot update share.

// One outdated file the depot carries.
struct Item {
    File entry;
    const DepotEntry* depot = nullptr;
    std::vector<ChunkRef> chunks;
    std::map<Sha256, std::vector<ChunkRef>> patches; // chunk -> its patch's reference
    bool viaBz2 = false;  // the server lacks its list or one of its chunks
    bool written = false; // already under its name (a file of one chunk, written as it came)
};

// What the phase's threads share: the first failure, which stops the others, and the
// exception one of them ended by.
class Failure {
public:
    // Keeps the first failure; the box shows it once every thread has ended.
    void Set(QString boxText) {
        std::lock_guard guard(lock_);
        if (!failed_) {
            failed_ = true;
            boxText_ = std::move(boxText);
        }
    }
    void Keep(std::exception_ptr error) {
        std::lock_guard guard(lock_);
        if (!error_)
            error_ = std::move(error);
        failed_ = true;
    }
    bool failed() const {
        std::lock_guard guard(lock_);
        return failed_;
    }
    // Rethrows what a thread threw; otherwise the box text, empty when nothing failed.
    QString Take() {
        std::lock_guard guard(lock_);
        if (error_)
            std::rethrow_exception(error_);
        return boxText_;
    }

private:
    mutable platform::Mutex lock_;
    bool failed_ = false;
    QString boxText_;
    std::exception_ptr error_;
};

// Runs `work(slot)` on `workers` threads, the calling one included; what a thread throws is
// kept in `failure`.
template <typename Work> void OnWorkers(std::size_t workers, Failure& failure, const Work& work) {
    auto guarded = [&](std::size_t slot) {
        try {
            work(slot);
        } catch (...) {
            failure.Keep(std::current_exception());
        }
    };
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(guarded, w);
    guarded(0);
}

// A chunk as the box and the log name it: its path on the server.
QString ChunkText(const Sha256& digest);

// Records how writing `item` ended: the index learns a written file (under `indexLock`),
// `failure` the first fault. True when the file is under its name.
bool SettleWrite(const DepotFileResult& result, Item& item, Failure& failure, ChunkIndex& index,
                 platform::Mutex& indexLock);

} // namespace update
