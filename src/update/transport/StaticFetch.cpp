#include "update/transport/StaticFetch.h"

#include "update/core/UpdateLog.h"
#include "update/status/RunContext.h"
#include "update/transport/DecodeTransfer.h"
#include "update/transport/MultiGet.h"
#include "update/transport/Requests.h"
#include "update/transport/TransferPhase.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace update {

namespace {

// Streams decoded at once, whatever the window: each holds a bzip2 decoder of up to 3.6 MB (a
// block decoder for a larger stream more). An answer whose first bytes arrive while all are
// busy is paused (curl keeps those bytes, HTTP/2 flow control holds back the rest) until one
// is free.
constexpr std::size_t kLiveDecoders = 4;

class IndividualFetch;

struct OwnedEntry {
    std::vector<File> list;
};

// The decoding transfer of one entry, holding the entry's one-entry list as long as it lives
// (the phase may report it after the fetch has ended).
class SingleGet : private OwnedEntry, public DecodeTransfer {
public:
    SingleGet(TransferPhase& phase, std::size_t slot, const File& entry)
        : OwnedEntry{{entry, File()}}, DecodeTransfer(phase, slot, OwnedEntry::list, false) {}
};

struct Request {
    std::unique_ptr<SingleGet> transfer;
    CURL* easy = nullptr;
    QByteArray url;
    bool retried = false;
    IndividualFetch* fetch = nullptr;
    bool decoding = false; // holds one of the fetch's live decoders
    bool paused = false;   // waits for one
};

enum class Outcome { Done, Retry, Fail };

bool Unreachable(CURLcode result) {
    return result == CURLE_OPERATION_TIMEDOUT || result == CURLE_COULDNT_CONNECT ||
           result == CURLE_COULDNT_RESOLVE_HOST;
}

// The batch path's rules for one answer: done when the entry's stream arrived whole; once more
// after a text answer or a cut; otherwise failed.
Outcome Judge(Request& request, CURLcode result) {
    using State = DecodingSink::State;
    DecodeTransfer& transfer = *request.transfer;
    DecodingSink& sink = transfer.sink;
    if (sink.state() == State::EndOfList)
        return Outcome::Done;
    if (transfer.httpStatus() >= 400 || transfer.faultShown() || transfer.ShouldStop())
        return Outcome::Fail;
    const bool incomplete =
        sink.state() == State::TextAnswer || sink.state() == State::Decoding ||
        (sink.state() == State::Failed && sink.fault() == DecodingSink::Fault::Cut);
    if (!incomplete || Unreachable(result) || request.retried)
        return Outcome::Fail;
    request.retried = true;
    sink.Restart();
    return Outcome::Retry;
}

class IndividualFetch {
public:
    IndividualFetch(DecodeTransfer& owner, const std::vector<File>& list, const QByteArray& base)
        : owner_(owner), phase_(owner.phase()), slot_(owner.slot()), list_(list),
          base_(QString::fromLocal8Bit(base)), next_(owner.sink.currentEntry()),
          multi_(QStringLiteral("files by GETs of their own")) {}

    bool Run();
    // The transfer the phase should report: the failed one, else the first whose hash differed.
    std::unique_ptr<SingleGet> report;

    // The write callback's work for `request`: its bytes go to its decoding transfer once it
    // holds a decoder; until one is free the answer is paused.
    std::size_t Write(Request& request, char* data, std::size_t bytes);

private:
    void Release(Request& request);
    void ResumePaused();
    bool StartMore();
    bool Add(Request& request);
    bool Completed(Request& request, CURL* easy, CURLcode result);
    void Drop(Request* request);

    DecodeTransfer& owner_;
    TransferPhase& phase_;
    const std::size_t slot_;
    const std::vector<File>& list_;
    const QString base_;
    std::size_t next_;
    std::vector<std::unique_ptr<Request>> active_;
    std::size_t fetched_ = 0;
    std::size_t retried_ = 0;
    std::size_t liveDecoders_ = 0;
    std::size_t mostLive_ = 0;
    std::vector<Request*> paused_; // in the order they asked
    // Last, so that it drops what is in flight before the requests' sinks go.
    MultiGet multi_;
};

std::size_t BudgetedWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    return request->fetch->Write(*request, data, size * count);
}

std::size_t IndividualFetch::Write(Request& request, char* data, std::size_t bytes) {
    if (!request.decoding) {
        if (liveDecoders_ >= kLiveDecoders) {
            if (!request.paused) {
                request.paused = true;
                paused_.push_back(&request);
            }
            return CURL_WRITEFUNC_PAUSE;
        }
        request.decoding = true;
        mostLive_ = std::max(mostLive_, ++liveDecoders_);
    }
    const std::size_t taken = DecodeWriteCallback(data, 1, bytes, request.transfer.get());
    // A finished stream frees its decoder at once (the sink keeps no memory after its list).
    if (request.transfer->sink.state() != DecodingSink::State::Decoding)
        Release(request);
    return taken;
}

void IndividualFetch::Release(Request& request) {
    if (request.decoding) {
        request.decoding = false;
        --liveDecoders_;
    }
    if (request.paused) {
        request.paused = false;
        paused_.erase(std::find(paused_.begin(), paused_.end(), &request));
    }
}

// Outside curl's callbacks: hands the decoders freed meanwhile to the answers waiting longest.
void IndividualFetch::ResumePaused() {
    while (liveDecoders_ < kLiveDecoders && !paused_.empty()) {
        Request* request = paused_.front();
        paused_.erase(paused_.begin());
        request->paused = false;
        request->decoding = true;
        mostLive_ = std::max(mostLive_, ++liveDecoders_);
        // May hand over the bytes curl kept at once, through the write callback.
        curl_easy_pause(request->easy, CURLPAUSE_CONT);
    }
}

bool IndividualFetch::Add(Request& request) {
    if (!request.easy && !(request.easy = multi_.Take())) {
        qCWarning(lcUpdate).noquote() << multi_.failure();
        return false;
    }
    curl_easy_reset(request.easy);
    Release(request); // a request asked for again starts without a decoder
    request.fetch = this;
    request.transfer->Attach(request.easy, request.url);
    curl_easy_setopt(request.easy, CURLOPT_WRITEFUNCTION, &BudgetedWrite);
    curl_easy_setopt(request.easy, CURLOPT_WRITEDATA, &request);
    if (!multi_.Add(request.easy, &request)) {
        qCWarning(lcUpdate).noquote() << multi_.failure();
        return false;
    }
    return true;
}

bool IndividualFetch::StartMore() {
    const std::size_t end = list_.size() - 1; // the terminator
    while (multi_.HasRoom() && next_ < end) {
        const File& entry = list_[next_++];
        if (entry.size == 0)
            continue; // no stream to fetch
        auto request = std::make_unique<Request>();
        request->transfer = std::make_unique<SingleGet>(phase_, slot_, entry);
        request->url = SingleFileUrl(base_, entry.path);
        Request& added = *request;
        active_.push_back(std::move(request));
        if (!Add(added)) {
            report = std::move(added.transfer);
            Drop(&added);
            return false;
        }
    }
    return true;
}

// `request` is out of the multi handle: its handle goes back for the next request.
void IndividualFetch::Drop(Request* request) {
    const auto it = std::find_if(active_.begin(), active_.end(),
                                 [request](const auto& r) { return r.get() == request; });
    if (it == active_.end())
        return;
    Release(*request);
    if (request->easy)
        multi_.Release(request->easy);
    active_.erase(it);
}

bool IndividualFetch::Completed(Request& request, CURL* easy, CURLcode result) {
    Release(request);
    DecodeTransfer& transfer = *request.transfer;
    // A whole stream needs no line in the log: only the answers that went wrong get one.
    if (transfer.sink.state() != DecodingSink::State::EndOfList)
        transfer.Finish(easy, result);
    switch (Judge(request, result)) {
    case Outcome::Done:
        ++fetched_;
        if (transfer.sink.hashMismatch() && !report)
            report = std::move(request.transfer);
        Drop(&request);
        return true;
    case Outcome::Retry:
        ++retried_;
        return Add(request);
    case Outcome::Fail:
        // A transfer asked to stop by another's failure is not the one the phase reports.
        if (!transfer.ShouldStop())
            report = std::move(request.transfer);
        else
            report.reset();
        Drop(&request);
        return false;
    }
    return false;
}

bool IndividualFetch::Run() {
    if (!multi_.ready()) {
        qCWarning(lcUpdate).noquote() << multi_.failure();
        return false;
    }
    qCInfo(lcUpdate) << "fetching" << list_.size() - 1 - next_ << "files by GETs of their own";
    RunContext& run = phase_.run();
    const MultiGet::Done completed = [this](void* request, CURL* easy, CURLcode result) {
        return Completed(*static_cast<Request*>(request), easy, result);
    };
    bool ok = true;
    while (ok && (ok = StartMore()) && !active_.empty()) {
        if (!(ok = multi_.Step(completed))) {
            if (!report && !multi_.failure().isEmpty()) {
                qCWarning(lcUpdate).noquote() << multi_.failure();
                report = std::move(active_.front()->transfer);
            }
            break;
        }
        if (owner_.ShouldStop() || run.StopRequested())
            break;
        ResumePaused();
    }
    qCInfo(lcUpdate) << "GETs of their own:" << fetched_ << "files fetched," << retried_
                     << "asked for again, at most" << mostLive_ << "decoded at once"
                     << (ok ? "" : "; stopped");
    return ok && !owner_.ShouldStop() && !run.StopRequested();
}

} // namespace

bool NoBatchScript(long httpStatus) {
    return httpStatus == 404 || httpStatus == 405 || httpStatus == 501;
}

bool FetchingIndividually(const RunContext& run) {
    return run.settings.staticHost || run.batchesRefused.load(std::memory_order_acquire);
}

void GiveUpBatches(RunContext& run, long httpStatus) {
    if (!run.batchesRefused.exchange(true))
        qCWarning(lcUpdate).noquote()
            << QStringLiteral("download.php answered HTTP %1: no batch script there; the "
                              "remaining files come by GETs of their own for the rest of this run")
                   .arg(httpStatus);
}

bool FetchIndividually(std::unique_ptr<DecodeTransfer>& transfer, const std::vector<File>& list,
                       const QByteArray& base) {
    IndividualFetch fetch(*transfer, list, base);
    const bool ok = fetch.Run();
    if (fetch.report)
        transfer = std::move(fetch.report);
    return ok;
}

} // namespace update
