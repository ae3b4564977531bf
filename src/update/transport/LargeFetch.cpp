#include "update/transport/LargeFetch.h"

#include "update/core/UpdateLog.h"
#include "update/transport/CurlCallback.h"
#include "update/transport/DecodeTransfer.h"
#include "update/transport/HeaderLine.h"
#include "update/transport/Requests.h"
#include "update/transport/TransferPhase.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace update {

namespace {

// Nothing may unwind through libcurl: a failure is kept, the transfer aborted, and the failure
// rethrown once curl_easy_perform has returned.
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* fetch = static_cast<LargeFetch*>(user);
    return CurlGuarded<std::size_t>(
        0, [&] { return fetch->Header(data, size * count); },
        [&](std::exception_ptr e) { fetch->Keep(std::move(e)); });
}

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* fetch = static_cast<LargeFetch*>(user);
    return CurlGuarded<std::size_t>(
        0, [&] { return fetch->Write(data, size * count); },
        [&](std::exception_ptr e) { fetch->Keep(std::move(e)); });
}

// Results after which the answer may simply have been cut on its way.
bool MayBeCut(int result) {
    switch (result) {
    case CURLE_OK:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

} // namespace

LargeFetch::LargeFetch(DecodeTransfer& transfer, const QByteArray& base)
    : transfer_(transfer), base_(base) {}

LargeFetch::~LargeFetch() = default;

bool LargeFetch::Replay(KeptDownload& kept) {
    DecodingSink& sink = transfer_.sink;
    TransferPhase& phase = transfer_.phase();
    const bool fed = kept.Replay([&](const char* data, std::size_t size) {
        if (sink.Feed(data, size) != DecodingSink::State::Decoding &&
            sink.state() != DecodingSink::State::EndOfList)
            return false;
        phase.Received(transfer_.slot(), size, sink.entryConsumed());
        return !transfer_.ShouldStop();
    });
    return fed && (sink.state() == DecodingSink::State::Decoding ||
                   sink.state() == DecodingSink::State::EndOfList);
}

int LargeFetch::Request(CURL* handle) {
    DecodingSink& sink = transfer_.sink;
    const File entry = sink.entry();
    kept_ = std::make_unique<KeptDownload>(entry);
    rangeFrom_ = 0;
    started_ = received_ = false;
    status_ = 0;
    etag_.clear();
    lastModified_.clear();
    contentRangeStart_ = -1;
    answerBytes_ = 0;
    if (kept_->size() > 0 && !UsableValidator(kept_->validator()))
        kept_->Discard();
    if (kept_->size() > 0 && !sink.insideStream()) {
        if (!Replay(*kept_)) {
            qCWarning(lcUpdate).noquote()
                << "kept bytes of" << entry.path << "do not decode: the file starts over";
            kept_->Discard();
            sink.Restart();
        } else if (sink.state() == DecodingSink::State::EndOfList) {
            kept_->Discard(); // the whole stream was there
            return CURLE_OK;
        } else {
            rangeFrom_ = kept_->size();
        }
    }
    handle_ = handle;
    rangeRefused_ = false;
    // A continued answer that does not decode starts the file over once, without a box.
    transfer_.SetFaultsQuiet(rangeFrom_ > 0 && !startedOverAfterFault_);
    transfer_.Attach(handle, SingleFileUrl(QString::fromLocal8Bit(base_), entry.path));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_slist* headers = nullptr;
    QByteArray range;
    if (rangeFrom_ > 0) {
        range = QByteArray::number(static_cast<qulonglong>(rangeFrom_)) + '-';
        curl_easy_setopt(handle, CURLOPT_RANGE, range.constData());
        headers = curl_slist_append(headers, ("If-Range: " + kept_->validator()).constData());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        qCInfo(lcUpdate).noquote()
            << entry.path << "continues after the" << rangeFrom_ << "bytes kept";
    }
    const CURLcode result = curl_easy_perform(handle);
    transfer_.SetFaultsQuiet(false);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    transfer_.Finish(handle, result);
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
    if (sink.state() == DecodingSink::State::EndOfList)
        kept_->Discard(); // complete: verified and under its name, or discarded
    return result;
}

std::size_t LargeFetch::Header(const char* data, std::size_t size) {
    const QByteArray line(data, static_cast<qsizetype>(size));
    // Each answer of a redirect chain starts with its status line.
    if (line.startsWith("HTTP/")) {
        etag_.clear();
        lastModified_.clear();
        contentRangeStart_ = -1;
    } else if (auto etag = HeaderValue(line, "ETag")) {
        etag_ = *etag;
    } else if (auto modified = HeaderValue(line, "Last-Modified")) {
        lastModified_ = *modified;
    } else if (auto range = HeaderValue(line, "Content-Range")) {
        // "bytes FIRST-LAST/LENGTH"
        const QByteArray spec = range->mid(range->indexOf(' ') + 1);
        bool ok = false;
        const qint64 first = spec.left(spec.indexOf('-')).toLongLong(&ok);
        contentRangeStart_ = ok ? first : -1;
    }
    return size;
}

std::size_t LargeFetch::Write(const char* data, std::size_t size) {
    DecodingSink& sink = transfer_.sink;
    if (!started_) {
        started_ = true;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status_);
        const QString& path = sink.entry().path;
        if (status_ == 206) {
            if (rangeFrom_ == 0 || contentRangeStart_ != static_cast<std::int64_t>(rangeFrom_)) {
                // Not the rest that was asked for: never decoded behind the kept bytes.
                qCWarning(lcUpdate).noquote() << "the answer for" << path << "holds bytes from"
                                              << contentRangeStart_ << "instead of" << rangeFrom_;
                rangeRefused_ = true;
                return 0;
            }
            if (!kept_->Continue())
                qCWarning(lcUpdate).noquote() << "cannot go on keeping the bytes of" << path;
        } else if (status_ < 300) {
            if (rangeFrom_ > 0) {
                // The file changed since the kept bytes arrived, or the server ignores ranges.
                qCInfo(lcUpdate).noquote() << "the server sent all of" << path << "(HTTP" << status_
                                           << ") instead of the rest: it starts over";
                sink.Restart();
                rangeFrom_ = 0;
                transfer_.SetFaultsQuiet(false); // a whole answer has no second chance
            }
            if (!kept_->Begin(RangeValidator(etag_, lastModified_)))
                qCInfo(lcUpdate).noquote()
                    << "the answer for" << path << "has no validator: if it is cut, it starts over";
        }
        // An error page is not kept; the decoding transfer refuses it.
    }
    // The stream may not pass the size the update list gives it: bzip2 can grow its compressed
    // form almost without bound while it decodes to a few bytes, and each byte is kept on disk.
    const auto listed = static_cast<std::uint64_t>(std::max<std::int64_t>(0, sink.entry().size));
    if (status_ < 300 && sink.state() == DecodingSink::State::Decoding &&
        rangeFrom_ + answerBytes_ + size > listed) {
        qCWarning(lcUpdate).noquote() << "the answer for" << sink.entry().path << "passes the"
                                      << listed << "bytes the update list gives its stream";
        sink.Refuse(DecodingSink::Fault::TooLarge);
    }
    const std::size_t taken = transfer_.Write(data, size);
    if (taken == size && status_ < 300) {
        kept_->Append(data, size);
        answerBytes_ += size;
        received_ = true;
    }
    return taken;
}

bool LargeFetch::Wait(int attempt) {
    RunContext& run = transfer_.phase().run();
    auto delay = run.settings.transfer.resumeBackoff * (1 << std::min(attempt - 1, 5));
    delay = std::min<std::chrono::milliseconds>(delay, std::chrono::seconds(30));
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (transfer_.ShouldStop() || run.StopRequested())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool LargeFetch::Continues(int curlResult) {
    DecodingSink& sink = transfer_.sink;
    if (transfer_.ShouldStop())
        return false;
    const int limit = transfer_.phase().run().settings.transfer.resumeAttempts;
    const QString& path = sink.entry().path;
    using State = DecodingSink::State;
    using Fault = DecodingSink::Fault;
    if (sink.state() == State::Failed &&
        (sink.fault() == Fault::Damaged || sink.fault() == Fault::TrailingBytes ||
         sink.fault() == Fault::TooLarge)) {
        // The kept bytes led to an answer that does not decode: never replayed again. After a
        // continued answer the file starts over from its first byte, once.
        kept_->Discard();
        if (rangeFrom_ == 0 || startedOverAfterFault_)
            return false;
        startedOverAfterFault_ = true;
        qCWarning(lcUpdate).noquote()
            << "the answer that continued" << path << "after" << rangeFrom_
            << "kept bytes does not decode (fault" << static_cast<int>(sink.fault())
            << "): the kept bytes are dropped and the file starts over";
        sink.Restart();
        return true;
    }
    if (rangeRefused_ || (status_ == 416 && rangeFrom_ > 0)) {
        // The kept bytes do not fit the file the server has: once more from its first byte.
        if (attempts_ >= limit)
            return false;
        ++attempts_;
        qCInfo(lcUpdate).noquote() << "the server cannot continue" << path << "after" << rangeFrom_
                                   << "bytes: it starts over";
        kept_->Discard();
        sink.Restart();
        return true;
    }
    const bool cut = received_ && MayBeCut(curlResult) && kept_->size() > 0 &&
                     (sink.state() == State::Decoding ||
                      (sink.state() == State::Failed && sink.fault() == DecodingSink::Fault::Cut));
    if (!cut)
        return false;
    if (attempts_ >= limit) {
        qCWarning(lcUpdate).noquote()
            << "the answer for" << path << "was cut" << attempts_ + 1 << "times";
        return false;
    }
    ++attempts_;
    sink.Restart();
    qCInfo(lcUpdate).noquote() << "the answer for" << path << "was cut after" << kept_->size()
                               << "bytes kept; it continues, attempt" << attempts_ << "of" << limit;
    return Wait(attempts_);
}

} // namespace update
