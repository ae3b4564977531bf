#include "update/run/DownloadOutdated.h"
#include "update/manifest/ManifestPaths.h"

#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "update/core/RunOrder.h"
#include "update/core/UpdateLog.h"
#include "update/manifest/ManifestPaths.h"
#include "update/transport/DecodeTransfer.h"
#include "update/transport/KeptDownload.h"
#include "update/transport/LargeFetch.h"
#include "update/transport/Requests.h"
#include "update/transport/StaticFetch.h"
#include "update/transport/TransferPhase.h"

#include <QDir>
#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <stop_token>
#include <thread>

namespace update {

namespace {

bool Succeed(RunContext& run, Message message) {
    run.pending.SetStatusId(TagOf(message)).SetStatusText(run.StatusText(message)).Publish();
    return true;
}

// Whether a curl result means the server is out of reach or too slow: no retry then.
bool Unreachable(int result) {
    return result == CURLE_OPERATION_TIMEDOUT || result == CURLE_COULDNT_CONNECT ||
           result == CURLE_COULDNT_RESOLVE_HOST;
}

// The box of a phase that ended without its files: the fault's own box when it had one,
// otherwise the server's text (when printable) or the entry's path.
bool FailPhase(RunContext& run, DecodeTransfer& transfer) {
    transfer.sink.Abandon();
    if (transfer.faultShown())
        return run.FailShown();
    const DecodingSink& sink = transfer.sink;
    if (sink.state() == DecodingSink::State::TextAnswer) {
        QString message = PrintableAnswer(sink.textAnswer());
        if (message.left(7) == QLatin1String("Missing"))
            message = message.mid(8, message.size() - 8 - 4);
        return run.Fail(message + QLatin1Char('\n') + run.StatusText(Message::CaseSensitive));
    }
    return run.Fail(sink.entry().path);
}

// One request's outcome for the download loop.
enum class Next { Continue, Retry, Fail };

// After a request that should have delivered entries up to `expectedEnd`: carry on, retry
// once from the entry decoding stands at, or fail.
Next Judge(DecodeTransfer& transfer, int curlResult, std::size_t expectedEnd,
           std::size_t& retriedEntry) {
    using State = DecodingSink::State;
    DecodingSink& sink = transfer.sink;
    if (sink.state() == State::EndOfList)
        return Next::Continue;
    if (transfer.httpStatus() >= 400 || transfer.faultShown())
        return Next::Fail;
    const bool incomplete =
        sink.state() == State::TextAnswer ||
        (sink.state() == State::Failed && sink.fault() == DecodingSink::Fault::Cut) ||
        (sink.state() == State::Decoding && sink.currentEntry() < expectedEnd);
    if (!incomplete)
        return curlResult == CURLE_OK ? Next::Continue : Next::Fail;
    if (Unreachable(curlResult) || retriedEntry == sink.currentEntry())
        return Next::Fail;
    retriedEntry = sink.currentEntry(); // once more, from the entry that failed
    sink.Restart();
    return Next::Retry;
}

} // namespace

bool CreateDirectories(const std::vector<File>& list, CreatedDirectories* created) {
    std::set<QString> directories; // ordinal order: every directory after its parent
    for (const File& entry : list) {
        const QString dir = entry.path.left(entry.path.lastIndexOf(QLatin1Char('\\')) + 1);
        for (qsizetype i = dir.indexOf(QLatin1Char('\\')); i >= 0;
             i = dir.indexOf(QLatin1Char('\\'), i + 1))
            directories.insert(dir.left(i));
    }
    for (const QString& dir : directories) {
        const QString posix = platform::ToPosixPath(dir);
        if (platform::LookUpFile(posix))
            continue;
        if (!platform::MakeFolder(posix)) {
            platform::ShowMessage(dir, QString::number(platform::LastFileError()),
                                  platform::MessageIcon::None);
            return false;
        }
        if (created)
            created->Add(dir);
    }
    return true;
}

namespace {

// One piece of a phase's work: a large entry by a GET of its own, or a slice of the small
// entries by batches through download.php. Its list ends with a terminator.
struct Job {
    std::vector<File> list;
    bool batch = false;
    std::unique_ptr<DecodeTransfer> transfer;
};

// A large entry by single GETs; what each answer brought is kept, so that a cut one continues
// where it stopped.
bool RunLargeJob(Job& job, CURL* handle, const QByteArray& base) {
    DecodeTransfer& transfer = *job.transfer;
    DecodingSink& sink = transfer.sink;
    std::size_t retried = SIZE_MAX;
    LargeFetch fetch(transfer, base);
    while (sink.state() != DecodingSink::State::EndOfList && !transfer.ShouldStop()) {
        const std::size_t entry = sink.currentEntry();
        curl_easy_reset(handle);
        const int result = fetch.Request(handle);
        if (transfer.ShouldStop())
            return false;
        if (sink.state() != DecodingSink::State::EndOfList && fetch.Continues(result))
            continue;
        if (Judge(transfer, result, entry + 1, retried) == Next::Fail)
            return false;
    }
    return sink.state() == DecodingSink::State::EndOfList;
}

// The list text of the next batch: it starts where decoding stands and takes entries until
// their sizes pass the limit (the entry that passes it included). `end` is set past its last.
QByteArray NextBatch(const std::vector<File>& list, std::size_t first, std::size_t& end) {
    QByteArray listText;
    std::uint64_t sum = 0;
    std::size_t i = first;
    for (;; ++i) {
        sum += static_cast<std::uint64_t>(list[i].size);
        if (!listText.isEmpty())
            listText += '*';
        listText += list[i].path.toUtf8();
        listText += ".bz2";
        if (sum > kBatchLimit || i + 1 >= list.size() - 1)
            break;
    }
    end = i + 1;
    return listText;
}

// A slice of small entries in batches through download.php, or by individual GETs where the
// server has no batch script.
bool RunBatchJob(Job& job, CURL* handle, const QByteArray& base) {
    DecodeTransfer& transfer = *job.transfer;
    DecodingSink& sink = transfer.sink;
    if (FetchingIndividually(transfer.phase().run()))
        return FetchIndividually(job.transfer, job.list, base);
    std::size_t retried = SIZE_MAX;
    const QByteArray url = base + "download.php";
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    while (sink.state() != DecodingSink::State::EndOfList && !transfer.ShouldStop()) {
        std::size_t end = 0;
        const QByteArray body = BatchBody(NextBatch(job.list, sink.currentEntry(), end));
        transfer.Attach(handle, url);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
        const CURLcode result = curl_easy_perform(handle);
        transfer.Finish(handle, result);
        if (NoBatchScript(transfer.httpStatus()) && !sink.insideStream()) {
            GiveUpBatches(transfer.phase().run(), transfer.httpStatus());
            return FetchIndividually(job.transfer, job.list, base);
        }
        if (transfer.ShouldStop() || Judge(transfer, result, end, retried) == Next::Fail)
            return false;
    }
    return sink.state() == DecodingSink::State::EndOfList;
}

// Decodes one job's list over `handle`; false when the job failed (or was asked to stop).
bool RunJob(Job& job, CURL* handle, const QByteArray& base) {
    return job.batch ? RunBatchJob(job, handle, base) : RunLargeJob(job, handle, base);
}

// The phase's work: the leading large entries one job each, then the rest cut into contiguous
// slices, each a share of what is left after the slices before it: large ones first, small
// ones at the end, so that the transfers (taking the next slice as they become free) end
// close together and no core waits long for the last slice of another.
std::vector<Job> SplitJobs(const std::vector<File>& list, std::size_t decoders) {
    std::vector<Job> jobs;
    const std::size_t end = list.size() - 1; // the terminator
    std::size_t i = 0;
    for (; i < end && list[i].size > kSingleRequestThreshold; ++i)
        jobs.push_back(Job{{list[i], File()}, false, nullptr});
    if (i == end)
        return jobs;
    std::uint64_t rest = 0;
    for (std::size_t k = i; k < end; ++k)
        rest += static_cast<std::uint64_t>(list[k].size);
    // A slice smaller than this gains nothing from a transfer of its own.
    constexpr std::uint64_t kMinSlice = std::uint64_t(1) << 20;
    while (i < end) {
        // (With one decoder there is nothing to balance: one slice, the fewest requests.)
        std::uint64_t share = decoders > 1 ? std::max(rest / (2 * decoders), kMinSlice) : rest;
        if (rest - std::min(rest, share) < kMinSlice)
            share = rest; // no slice too small to be worth its request at the end
        Job job{{}, true, nullptr};
        std::uint64_t taken = 0;
        do { // at least one entry
            taken += static_cast<std::uint64_t>(list[i].size);
            job.list.push_back(list[i++]);
        } while (i < end && taken < share);
        rest -= std::min(rest, taken);
        job.list.push_back(File());
        jobs.push_back(std::move(job));
    }
    return jobs;
}

} // namespace

std::size_t DecoderCount(const RunContext& run) {
    const std::size_t wanted = run.settings.transfer.decoders;
    return std::clamp<std::size_t>(wanted ? wanted : std::thread::hardware_concurrency(), 1,
                                   kMaxDecoders);
}

bool ReportComplete(RunContext& run) {
    return Succeed(run, Message::Complete);
}

bool PrepareDownloads(RunContext& run, const std::vector<File>& list) {
    for (const File& entry : list)
        if (!entry.path.isEmpty() && (!StaysInside(entry.path) ||
                                      NamesLauncherState(entry.path, run.settings.gameExecutable)))
            return run.Fail(entry.path);
    // A directory made now holds no unfinished file: only the others are looked into, so that a
    // fresh install's thousands of files cost no call each here (nor a look for a file to replace
    // when they are written).
    run.createdDirectories.Clear();
    if (!CreateDirectories(list, &run.createdDirectories))
        return run.FailShown();
    for (const File& entry : list)
        if (!entry.path.isEmpty() && !run.createdDirectories.HoldsFileOf(entry.path))
            platform::RemoveFile(platform::ToPosixPath(entry.path) + QLatin1String(kPartSuffix));
    DropKeptExcept(list);
    return true;
}

void StartProgress(RunContext& run) {
    const QString gameDir =
        platform::LauncherDirectory() +
        platform::ToPosixPath(platform::DirectoryPart(run.settings.gameExecutable));
    // The box keeps the launcher's original Polish words: operators' support pages quote them.
    if (!QDir().mkpath(gameDir))
        platform::ShowMessage(QStringLiteral("Nie utworzono dla run_custom"), QString(),
                              platform::MessageIcon::Error);
    run.pending.Call(
        [](StatusView& view) { view.SetTaskbarState(StatusView::TaskbarState::Normal); }, false);

    run.receivedBytes = 0;
    run.sampleBytes = 0;
    run.pending.SetTotalPosition(0)
        .SetTotalMax(static_cast<std::int64_t>(run.totalBytes))
        .Publish();
    run.sampleTime = std::chrono::steady_clock::now();
}

namespace {

// Runs the jobs on `workers` threads (the calling one included), each worker taking the next
// job and decoding it over its own handle. Returns whether a job failed for want of a handle.
// Whatever a worker throws is kept in the phase; every thread has been joined on return.
bool RunJobs(TransferPhase& phase, std::vector<Job>& jobs, std::size_t workers,
             const QByteArray& base) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> noHandle{false};
    auto work = [&](std::size_t slot) {
        CURL* handle = curl_easy_init();
        try {
            for (std::size_t j; (j = next.fetch_add(1)) < jobs.size();) {
                Job& job = jobs[j];
                job.transfer->SetSlot(slot);
                if (phase.stopping() || phase.run().StopRequested())
                    break;
                if (!handle) {
                    if (phase.ClaimFailure(job.transfer.get()))
                        noHandle = true;
                    break;
                }
                const bool done = RunJob(job, handle, base);
                phase.Release(slot);
                if (!done) {
                    phase.ClaimFailure(job.transfer.get());
                    break;
                }
            }
        } catch (...) {
            phase.KeepException(std::current_exception());
        }
        if (handle)
            curl_easy_cleanup(handle);
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t w = 1; w < workers; ++w)
            threads.emplace_back(work, w);
        work(0);
    } // joined here
    return noHandle;
}

// The phase's outcome once every worker has ended: what failed first decides the box.
bool ReportPhase(RunContext& run, TransferPhase& phase, std::vector<Job>& jobs, bool noHandle) {
    // Whatever an aborted transfer had begun goes; completed and verified files stay.
    for (Job& job : jobs)
        job.transfer->sink.Abandon();
    phase.RethrowException();
    if (run.StopRequested())
        return false; // nobody waits for an answer
    if (const DecodeTransfer* failed = phase.failed()) {
        for (Job& job : jobs)
            if (job.transfer.get() == failed)
                return noHandle ? run.Fail(job.transfer->sink.entry().path)
                                : FailPhase(run, *job.transfer);
    }
    qCInfo(lcUpdate) << "download phase reached the end of its list in" << jobs.size() << "jobs,"
                     << phase.verified() << "files verified";
    // A file that failed its hash fails the phase, though the others were fetched.
    for (const Job& job : jobs)
        if (job.transfer->sink.hashMismatch())
            return run.FailShown();
    return Succeed(run, Message::Complete);
}

} // namespace

bool DownloadOutdated(RunContext& run, std::vector<File>& list) {
    if (!PrepareDownloads(run, list))
        return false;
    if (list.empty())
        return Succeed(run, Message::UpToDate);
    StartProgress(run);

    const std::size_t decoders = DecoderCount(run);
    std::vector<Job> jobs = SplitJobs(list, decoders);
    const std::size_t workers = std::min(decoders, jobs.size());
    TransferPhase phase(run, workers);
    for (std::size_t j = 0; j < jobs.size(); ++j)
        jobs[j].transfer = std::make_unique<DecodeTransfer>(phase, 0, jobs[j].list, j == 0);
    qCInfo(lcUpdate) << "download phase:" << jobs.size() << "jobs on" << workers << "threads";
    const bool noHandle = RunJobs(phase, jobs, workers, run.settings.serverAddress.toLocal8Bit());
    return ReportPhase(run, phase, jobs, noHandle);
}

} // namespace update
