#include "update/transport/MultiGet.h"

#include "update/core/PerThread.h"
#include "update/core/UpdateLog.h"

#include <utility>

namespace update {

namespace {

// Requests in flight once the server multiplexes them over one HTTP/2 connection.
constexpr std::size_t kStreams = 64;

// The multi handle of this thread, kept from one fetch to the next: its connection cache lets
// the slices a transfer thread takes in turn, and a depot's lists and chunks, reuse one HTTP/2
// connection (or the few HTTP/1.1 ones). It ends with the thread.
CURLM* MultiOfThisThread() {
    struct Kept {
        CURLM* multi = nullptr;
        ~Kept() {
            if (multi)
                curl_multi_cleanup(multi);
        }
    };
    static PerThread<Kept> perThread;
    Kept& kept = perThread.Get();
    if (!kept.multi && (kept.multi = curl_multi_init()))
        curl_multi_setopt(kept.multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    return kept.multi;
}

} // namespace

MultiGet::MultiGet(QString what, std::size_t connections)
    : what_(std::move(what)), multi_(MultiOfThisThread()), connections_(connections),
      window_(connections) {
    // Before the server's protocol is known, and over HTTP/1.1, a request in flight is a
    // connection (persistent, no pipelining).
    if (multi_)
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, long(connections_));
    else
        failure_ = QStringLiteral("curl_multi_init failed");
}

MultiGet::~MultiGet() {
    for (CURL* easy : handles_) {
        // A handle not in the multi handle is left alone by this.
        curl_multi_remove_handle(multi_, easy);
        curl_easy_cleanup(easy);
    }
}

CURL* MultiGet::Take() {
    if (!idle_.empty()) {
        CURL* easy = idle_.back();
        idle_.pop_back();
        curl_easy_reset(easy);
        return easy;
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
        failure_ = QStringLiteral("curl_easy_init failed");
        return nullptr;
    }
    handles_.push_back(easy);
    return easy;
}

bool MultiGet::Add(CURL* easy, void* request) {
    // Wait for the first connection to tell whether it multiplexes instead of opening more.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, request);
    const CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
        failure_ = QStringLiteral("curl_multi_add_handle failed: %1")
                       .arg(QString::fromUtf8(curl_multi_strerror(added)));
        return false;
    }
    ++inFlight_;
    return true;
}

void MultiGet::Release(CURL* easy) {
    idle_.push_back(easy);
}

void MultiGet::LearnProtocol(CURL* easy) {
    protocolKnown_ = true;
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    const bool multiplexed = version == CURL_HTTP_VERSION_2_0;
    if (multiplexed)
        window_ = kStreams;
    qCInfo(lcUpdate).noquote()
        << what_ << "over"
        << (multiplexed ? QStringLiteral("one HTTP/2 connection, %1 at once").arg(kStreams)
                        : QStringLiteral("up to %1 HTTP/1.1 connections").arg(connections_));
}

bool MultiGet::Step(const Done& done) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi_, &running);
    if (performed != CURLM_OK) {
        failure_ = QStringLiteral("curl_multi_perform failed: %1")
                       .arg(QString::fromUtf8(curl_multi_strerror(performed)));
        return false;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        char* request = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &request);
        curl_multi_remove_handle(multi_, easy);
        --inFlight_;
        if (!protocolKnown_ && result == CURLE_OK)
            LearnProtocol(easy);
        if (!done(request, easy, result))
            return false;
    }
    if (inFlight_ > 0)
        curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    return true;
}

} // namespace update
