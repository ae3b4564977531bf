/*
 * Checks manifest entries against the files on disk, in a thread that starts at construction.
 * Execute takes the next index from the shared work under its lock, asks IsCurrent about that
 * entry and sets the size of a current one to 0, which leaves it out of the download.
 */
#include "update/CheckerThread.h"

#include "platform/Paths.h"
#include "update/FileMD5.h"

#include <QFile>

#include <sys/stat.h>

namespace update {

// The thread runs at once, so the members that Execute uses must be declared before thread_.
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
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false; // missing: download
    if (entry.once)
        return true;
    if (entry.critical || !quick) {
        if (beforeHashing)
            beforeHashing();
        Md5 digest;
        return FileMD5(path, digest) && digest == entry.hash;
    }
    // Quick mode reads no content here: with lastTimestamp 100, an entry stamped 90 is current and
    // one stamped 110 is not.
    return entry.timestamp <= lastTimestamp;
}

void TCheckerThread::Execute() {
    auto setBar = [this](std::int64_t position, bool wait) {
        if (wait) {
            work_.pending->Call([position](StatusView& view) {
                view.SetBarPosition(StatusView::Bar::Total, position);
            });
            return;
        }
        const std::shared_ptr<BarProgress> bar = work_.bar;
        bar->position.store(position);
        if (bar->queued.exchange(true))
            return; // the update on its way will show this position
        work_.pending->Call(
            [bar](StatusView& view) {
                // Cleared before the position is read: a store that comes later then finds the
                // flag down and queues a new update, so the last position is not lost.
                bar->queued.store(false);
                view.SetBarPosition(StatusView::Bar::Total, bar->position.load());
            },
            false);
    };
    for (;;) {
        std::size_t current;
        {
            std::lock_guard guard(work_.lock);
            current = work_.nextIndex;
            if (current < work_.terminator)
                ++work_.nextIndex;
            setBar(static_cast<std::int64_t>(current), false);
        }
        if (current >= work_.terminator)
            return;
        // No lock is needed here, as the index went to this thread alone.
        File& entry = (*work_.entries)[current];
        // An entry the manifest gives no download size is never downloaded; the ones behind
        // it are checked as usual.
        if (entry.size == 0)
            continue;
        if (IsCurrent(entry, work_.quick, work_.lastTimestamp,
                      [&] { setBar(static_cast<std::int64_t>(current), true); }))
            entry.size = 0;
    }
}

} // namespace update
