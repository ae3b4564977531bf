#include "update/transport/ObjectFetch.h"

#include "update/core/UpdateLog.h"
#include "update/status/RunContext.h"
#include "update/transport/CurlCallback.h"
#include "update/transport/TransportOptions.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

namespace update {

namespace {

// Requests in flight over HTTP/1.1, one per connection, and before the protocol is known.
constexpr std::size_t kConnections = 4;
// Requests in flight once the server multiplexes them over one HTTP/2 connection.
constexpr std::size_t kStreams = 64;

struct Request {
    std::size_t index = 0;
    CURL* easy = nullptr;
    QByteArray body;
    std::size_t limit = 0;
    bool tooLarge = false;
    int attempts = 0;
    const RunContext* run = nullptr;
    std::exception_ptr error;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    return CurlGuarded<std::size_t>(
        0,
        [&]() -> std::size_t {
            const std::size_t bytes = size * count;
            if (static_cast<std::size_t>(request->body.size()) + bytes > request->limit) {
                request->tooLarge = true;
                return 0;
            }
            request->body.append(data, static_cast<qsizetype>(bytes));
            return bytes;
        },
        [&](std::exception_ptr e) { request->error = std::move(e); });
}

int StopWhenRunStops(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const Request*>(user)->run->StopRequested() ? 1 : 0;
}

bool Unreachable(CURLcode result) {
    return result == CURLE_OPERATION_TIMEDOUT || result == CURLE_COULDNT_CONNECT ||
           result == CURLE_COULDNT_RESOLVE_HOST;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

} // namespace

ObjectFetch::ObjectFetch(const RunContext& run, QByteArray base)
    : run_(run), base_(std::move(base)) {}

bool ObjectFetch::Run(const std::vector<QByteArray>& paths, std::size_t limit, const Accept& accept,
                      const Settled& settled) {
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) {
        failure_ = QStringLiteral("curl_multi_init failed");
        return false;
    }
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, long(kConnections));

    std::vector<std::unique_ptr<Request>> active;
    std::vector<CURL*> idle;
    std::size_t next = 0;
    std::size_t window = kConnections;
    bool protocolKnown = false;
    bool ok = true;
    // Whatever is left when the fetch ends, an exception included, goes with it.
    const struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        for (auto& request : active) {
            curl_multi_remove_handle(multi.get(), request->easy);
            curl_easy_cleanup(request->easy);
        }
        for (CURL* easy : idle)
            curl_easy_cleanup(easy);
    }};

    auto add = [&](Request& request) {
        if (!request.easy) {
            if (!idle.empty()) {
                request.easy = idle.back();
                idle.pop_back();
            } else if (!(request.easy = curl_easy_init())) {
                failure_ = QStringLiteral("curl_easy_init failed");
                return false;
            }
        }
        curl_easy_reset(request.easy);
        request.body.clear();
        request.tooLarge = false;
        ++request.attempts;
        const QByteArray url = base_ + paths[request.index];
        curl_easy_setopt(request.easy, CURLOPT_URL, url.constData());
        ApplyTransferLimits(request.easy, run_);
        curl_easy_setopt(request.easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(request.easy, CURLOPT_WRITEDATA, &request);
        curl_easy_setopt(request.easy, CURLOPT_XFERINFOFUNCTION, &StopWhenRunStops);
        curl_easy_setopt(request.easy, CURLOPT_XFERINFODATA, &request);
        curl_easy_setopt(request.easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(request.easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(request.easy, CURLOPT_PRIVATE, &request);
        const CURLMcode added = curl_multi_add_handle(multi.get(), request.easy);
        if (added != CURLM_OK)
            failure_ = QStringLiteral("curl_multi_add_handle failed: %1")
                           .arg(QString::fromUtf8(curl_multi_strerror(added)));
        return added == CURLM_OK;
    };
    auto release = [&](Request* request) {
        curl_multi_remove_handle(multi.get(), request->easy);
        idle.push_back(request->easy);
        active.erase(std::find_if(active.begin(), active.end(),
                                  [request](const auto& r) { return r.get() == request; }));
    };
    // Settles one answer: true to go on.
    auto completed = [&](CURL* easy, CURLcode result) {
        char* pointer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pointer);
        auto* request = reinterpret_cast<Request*>(pointer);
        curl_multi_remove_handle(multi.get(), easy);
        if (request->error)
            std::rethrow_exception(request->error);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        long version = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
        if (!protocolKnown && result == CURLE_OK) {
            protocolKnown = true;
            if (version == CURL_HTTP_VERSION_2_0)
                window = kStreams;
            qCInfo(lcUpdate).noquote()
                << "depot objects over"
                << (version == CURL_HTTP_VERSION_2_0
                        ? QStringLiteral("one HTTP/2 connection, %1 at once").arg(kStreams)
                        : QStringLiteral("up to %1 HTTP/1.1 connections").arg(kConnections));
        }
        ObjectOutcome outcome = ObjectOutcome::Accepted;
        bool again = false;
        if (result == CURLE_OK && status == 200) {
            if (!accept(request->index, request->body)) {
                failure_ = QStringLiteral("%1: the bytes are not what they must be")
                               .arg(QString::fromUtf8(paths[request->index]));
                outcome = ObjectOutcome::Refused;
                again = true;
            }
        } else if (result == CURLE_OK && (status == 404 || status == 410)) {
            outcome = ObjectOutcome::NotFound;
        } else {
            failure_ = QStringLiteral("%1: HTTP %2, %3")
                           .arg(QString::fromUtf8(paths[request->index]))
                           .arg(status)
                           .arg(request->tooLarge ? QStringLiteral("larger than a chunk can be")
                                                  : TransferError(easy, result));
            outcome = ObjectOutcome::Failed;
            again = !Unreachable(result);
        }
        if (outcome != ObjectOutcome::Accepted)
            qCWarning(lcUpdate).noquote()
                << failure_ << (again && request->attempts < 2 ? "; asked for once more" : "");
        if (again && request->attempts < 2 && !run_.StopRequested())
            return add(*request);
        const std::size_t index = request->index;
        release(request);
        return settled(index, outcome);
    };

    while (ok && !run_.StopRequested()) {
        while (active.size() < window && next < paths.size()) {
            auto request = std::make_unique<Request>();
            request->index = next++;
            request->limit = limit;
            request->run = &run_;
            Request& added = *request;
            active.push_back(std::move(request));
            if (!add(added)) {
                ok = false;
                break;
            }
        }
        if (!ok || active.empty())
            break;
        int running = 0;
        const CURLMcode performed = curl_multi_perform(multi.get(), &running);
        if (performed != CURLM_OK) {
            failure_ = QStringLiteral("curl_multi_perform failed: %1")
                           .arg(QString::fromUtf8(curl_multi_strerror(performed)));
            ok = false;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
            if (message->msg == CURLMSG_DONE &&
                !(ok = completed(message->easy_handle, message->data.result)))
                break;
        if (ok && !active.empty())
            curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    return ok && !run_.StopRequested();
}

} // namespace update
