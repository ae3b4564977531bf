#include "update/local/CheckerThread.h"

#include "platform/FileOperations.h"
#include "platform/Paths.h"
#include "update/sink/FileMD5.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <numeric>

namespace update {

std::vector<std::size_t> CheckOrder(const std::vector<File>& entries, std::size_t count,
                                    bool quick) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Bytes to read for an entry; the download size stands in when the decoded one is unknown.
    auto weight = [&](std::size_t i) -> std::int64_t {
        const File& e = entries[i];
        if (e.once || !(e.critical || !quick))
            return -1; // not hashed
        return e.rawSize >= 0 ? e.rawSize : e.size;
    };
    // Critical entries stay ahead of the others they are hashed with.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::int64_t wa = weight(a);
        const std::int64_t wb = weight(b);
        if ((wa >= 0) != (wb >= 0))
            return wa >= 0;
        if (wa >= 0 && entries[a].critical != entries[b].critical)
            return entries[a].critical;
        return wa > wb;
    });
    return order;
}

TCheckerThread::TCheckerThread(CheckWork& work) : work_(work), thread_([this] { Execute(); }) {}

TCheckerThread::~TCheckerThread() {
    WaitFor();
}

void TCheckerThread::WaitFor() {
    if (thread_.joinable())
        thread_.join();
}

bool TCheckerThread::IsCurrent(const File& entry, bool quick, double lastTimestamp,
                               const std::function<void()>& beforeHashing) {
    const QString path = platform::ToPosixPath(entry.path);
    if (!platform::LookUpFile(path))
        return false; // missing: download
    if (entry.once)
        return true;
    if (entry.critical || !quick) {
        if (beforeHashing)
            beforeHashing();
        Md5 digest;
        return FileMD5(path, digest) && digest == entry.hash;
    }
    return entry.timestamp <= lastTimestamp;
}

std::vector<char> EntriesInMissingFolders(const std::vector<File>& entries, std::size_t count) {
    std::map<QString, bool> missing; // folder -> whether it is missing
    for (std::size_t i = 0; i < count; ++i) {
        const QString path = platform::ToPosixPath(entries[i].path);
        const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
        if (cut > 0)
            missing.emplace(path.left(cut), false);
    }
    // In order, a folder comes after the folders it lies in: below a missing one nothing is
    // looked up.
    const QString* gone = nullptr;
    for (auto& [folder, absent] : missing) {
        if (gone && folder.startsWith(*gone) && folder.at(gone->size()) == QLatin1Char('/'))
            absent = true;
        else if ((absent = !platform::LookUpFile(folder)))
            gone = &folder;
    }
    std::vector<char> result(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const QString path = platform::ToPosixPath(entries[i].path);
        const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
        result[i] = cut > 0 && missing.at(path.left(cut));
    }
    return result;
}

void TCheckerThread::Execute() {
    // An exception ends this worker only: the others stop at their next entry.
    try {
        CheckEntries();
    } catch (...) {
        std::lock_guard guard(work_.lock);
        if (!work_.error)
            work_.error = std::current_exception();
        work_.nextIndex = work_.terminator;
    }
}

void TCheckerThread::CheckEntries() {
    auto setBar = [this](std::int64_t position) {
        work_.pending->SetTotalPosition(position).Publish();
    };
    for (;;) {
        std::size_t current;
        std::size_t handedOut;
        {
            std::lock_guard guard(work_.lock);
            handedOut = work_.nextIndex;
            if (handedOut < work_.terminator)
                ++work_.nextIndex;
            current = handedOut < work_.terminator && !work_.order.empty() ? work_.order[handedOut]
                                                                           : handedOut;
            // A bar shows no more than a thousand steps: a long list of files that are
            // quickly checked (absent ones) would otherwise have every worker queue on the
            // status for each file.
            if (handedOut >= work_.terminator ||
                handedOut - work_.barShown >= std::max<std::size_t>(1, work_.terminator / 1000)) {
                setBar(static_cast<std::int64_t>(handedOut));
                work_.barShown = handedOut;
            }
        }
        if (handedOut >= work_.terminator || work_.stop.stop_requested())
            return;
        File& entry = (*work_.entries)[current];
        // An entry the manifest gives no download size is never downloaded; the ones behind
        // it are checked as usual.
        if (entry.size == 0)
            continue;
        if (!work_.inMissingFolder.empty() && work_.inMissingFolder[current])
            continue; // missing: download
        if (IsCurrent(entry, work_.quick, work_.lastTimestamp))
            entry.size = 0;
    }
}

} // namespace update
