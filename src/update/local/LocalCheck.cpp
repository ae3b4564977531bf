/*
 * Cuts the entry list down to the files that must be downloaded. CheckLocalFiles fills one
 * CheckWork that all workers share, and they set an entry's size to 0 when its file is current.
 * Once the workers are joined, entries with another size move into a new list and their sizes are
 * summed.
 */
#include "update/local/LocalCheck.h"

#include "update/core/RunOrder.h"
#include "update/local/CheckerThread.h"
#include "update/status/RunContext.h"

#include <memory>

namespace update {

void CheckLocalFiles(RunContext& thread, std::vector<File>& entries, bool quick,
                     double lastTimestamp) {
    if (thread.StopRequested())
        return;
    // Has to come before CheckOrder and EntriesInMissingFolders, whose results go by position in
    // entries.
    MoveToFront(entries, [](const File& f) { return f.critical; });

    const auto n = static_cast<std::int64_t>(entries.size());
    thread.pending.SetStatusId(TagOf(Message::Checking))
        .SetStatusText(thread.StatusText(Message::Checking))
        .SetTotalMax(n)
        .SetTotalPosition(0)
        .Publish();

    CheckWork work;
    work.entries = &entries;
    work.terminator = entries.size();
    work.order = CheckOrder(entries, entries.size(), quick);
    work.inMissingFolder = EntriesInMissingFolders(entries, entries.size());
    work.quick = quick;
    work.lastTimestamp = lastTimestamp;
    work.pending = &thread.pending;
    work.stop = thread.StopToken();
    // Lies past terminator, so no worker is handed it. It is added before they start because
    // growth could move entries they hold by reference.
    entries.emplace_back();

    std::vector<std::unique_ptr<TCheckerThread>> workers;
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i)
        workers.push_back(std::make_unique<TCheckerThread>(work));
    while (!workers.empty()) {
        workers.back()->WaitFor();
        workers.pop_back();
    }
    if (work.error)
        std::rethrow_exception(work.error);
    // A stopped run leaves the list uncompacted, perhaps with some sizes already 0.
    if (thread.StopRequested())
        return;

    thread.totalBytes = 0;
    std::vector<File> outdated;
    for (File& entry : entries) {
        if (entry.size == 0)
            continue;
        thread.totalBytes += static_cast<std::uint64_t>(entry.size);
        outdated.push_back(std::move(entry));
    }
    if (!outdated.empty())
        outdated.emplace_back();
    entries = std::move(outdated);

    thread.pending.SetStatusText(QString()).Publish();
}

} // namespace update
