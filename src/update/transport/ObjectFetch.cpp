/*
 * Fetches a numbered set of objects by parallel GETs, holding each body in memory until it has
 * been checked. Run keeps the window of requests full and drives them through MultiGet, which
 * hands each finished one to the completed lambda; that judges the answer and either asks once
 * more or settles it. The callbacks run on the thread that called Run, so the request list and the
 * failure text need no lock. Objects settle in the order their answers end, not by index.
 */
#include "update/transport/ObjectFetch.h"

#include "update/core/UpdateLog.h"
#include "update/status/RunContext.h"
#include "update/transport/CurlCallback.h"
#include "update/transport/MultiGet.h"
#include "update/transport/TransportOptions.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

namespace update {

namespace {

// One object's GET with its second try. curl holds raw pointers to it while it is in flight, so it
// lives on the heap and keeps its address when the list of active requests grows.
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

// Returning fewer bytes than were offered makes curl abort the transfer. With a limit of 100 and
// 90 bytes held, a block of 20 is refused whole and tooLarge tells the cause.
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

// A non-zero result makes curl abort the transfer, so a stop also ends answers that are still
// arriving.
int StopWhenRunStops(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const Request*>(user)->run->StopRequested() ? 1 : 0;
}

// Results that are not worth a second try: the object fails at once.
bool Unreachable(CURLcode result) {
    return result == CURLE_OPERATION_TIMEDOUT || result == CURLE_COULDNT_CONNECT ||
           result == CURLE_COULDNT_RESOLVE_HOST;
}

} // namespace

ObjectFetch::ObjectFetch(const RunContext& run, QByteArray base, std::size_t connections)
    : run_(run), base_(std::move(base)), connections_(connections) {}

bool ObjectFetch::Run(const std::vector<QByteArray>& paths, std::size_t limit, const Accept& accept,
                      const Settled& settled) {
    return Run(
        paths.size(), [&paths](std::size_t i) { return paths[i]; }, limit, accept, settled);
}

// False means a request could not be made, settled returned false, or the run was stopped. An
// object that is missing or refused does not end the fetch by itself: settled decides that.
bool ObjectFetch::Run(std::size_t count, const PathOf& pathOf, std::size_t limit,
                      const Accept& accept, const Settled& settled) {
    // Declared first, so that what is in flight is dropped before the requests it writes into.
    std::vector<std::unique_ptr<Request>> active;
    MultiGet multi(QStringLiteral("depot objects"), connections_);
    if (!multi.ready()) {
        failure_ = multi.failure();
        return false;
    }

    auto add = [&](Request& request) {
        if (!request.easy && !(request.easy = multi.Take())) {
            failure_ = multi.failure();
            return false;
        }
        // The reset clears the options of the previous try too, so all of them are set again
        // below.
        curl_easy_reset(request.easy);
        request.body.clear();
        request.tooLarge = false;
        ++request.attempts;
        const QByteArray url = base_ + pathOf(request.index);
        // curl copies the URL, so the local string may go when this returns.
        curl_easy_setopt(request.easy, CURLOPT_URL, url.constData());
        ApplyTransferLimits(request.easy, run_);
        curl_easy_setopt(request.easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(request.easy, CURLOPT_WRITEDATA, &request);
        curl_easy_setopt(request.easy, CURLOPT_XFERINFOFUNCTION, &StopWhenRunStops);
        curl_easy_setopt(request.easy, CURLOPT_XFERINFODATA, &request);
        // curl calls the progress function only with this set to 0.
        curl_easy_setopt(request.easy, CURLOPT_NOPROGRESS, 0L);
        if (!multi.Add(request.easy, &request)) {
            failure_ = multi.failure();
            return false;
        }
        return true;
    };
    // The request is destroyed here, so nothing may use the pointer afterwards.
    auto release = [&](Request* request) {
        multi.Release(request->easy);
        active.erase(std::find_if(active.begin(), active.end(),
                                  [request](const auto& r) { return r.get() == request; }));
    };
    // Fills the window of requests in flight; false when a request could not be made.
    std::size_t next = 0;
    auto refill = [&] {
        while (multi.HasRoom() && next < count) {
            auto request = std::make_unique<Request>();
            request->index = next++;
            request->limit = limit;
            request->run = &run_;
            Request& added = *request;
            active.push_back(std::move(request));
            if (!add(added))
                return false;
        }
        return true;
    };
    // Settles one answer: true to go on.
    const MultiGet::Done completed = [&](void* pointer, CURL* easy, CURLcode result) {
        auto* request = static_cast<Request*>(pointer);
        // The next request goes out before this answer is checked and kept: its connection
        // would otherwise wait idle meanwhile.
        if (!run_.StopRequested() && !refill())
            return false;
        // Checked before the result, which would show only a write error. This runs outside curl's
        // own callbacks, so the exception may unwind from here.
        if (request->error)
            std::rethrow_exception(request->error);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        ObjectOutcome outcome = ObjectOutcome::Accepted;
        bool again = false;
        // Only a plain 200 counts; another success status such as 204 is handled as a failure.
        if (result == CURLE_OK && status == 200) {
            if (!accept(request->index, request->body)) {
                failure_ = QStringLiteral("%1: the bytes are not what they must be")
                               .arg(QString::fromUtf8(pathOf(request->index)));
                outcome = ObjectOutcome::Refused;
                again = true;
            }
        } else if (result == CURLE_OK && (status == 404 || status == 410)) {
            outcome = ObjectOutcome::NotFound;
        } else {
            failure_ = QStringLiteral("%1: HTTP %2, %3")
                           .arg(QString::fromUtf8(pathOf(request->index)))
                           .arg(status)
                           .arg(request->tooLarge ? QStringLiteral("larger than a chunk can be")
                                                  : TransferError(easy, result));
            outcome = ObjectOutcome::Failed;
            again = !Unreachable(result);
        }
        if (outcome != ObjectOutcome::Accepted)
            qCWarning(lcUpdate).noquote()
                << failure_ << (again && request->attempts < 2 ? "; asked for once more" : "");
        // The counter is 1 after the first request, so an object is asked for at most twice: a 503
        // followed by another 503 settles as Failed. Until then settled hears nothing of it. A
        // transfer aborted by a stop is settled as Failed as well.
        if (again && request->attempts < 2 && !run_.StopRequested())
            return add(*request);
        // Copied because release destroys the request.
        const std::size_t index = request->index;
        release(request);
        return settled(index, outcome);
    };

    bool ok = true;
    while (ok && !run_.StopRequested()) {
        ok = refill();
        // Nothing in flight after a refill means there is nothing left to wait for.
        if (!ok || active.empty())
            break;
        if (!multi.Step(completed)) {
            // Step also returns false when the lambda did; the multi handle then has no failure of
            // its own, and the text already set is kept.
            if (!multi.failure().isEmpty())
                failure_ = multi.failure();
            ok = false;
        }
    }
    return ok && !run_.StopRequested();
}

} // namespace update
