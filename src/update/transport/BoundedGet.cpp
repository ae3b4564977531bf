/*
 * Fetches one URL into memory on the caller's curl handle and gives up once the answer passes a
 * byte limit. BoundedGet points curl's header and write callbacks at one Download on its stack,
 * which carries the limit, the growing body and an exception thrown on the way. The header
 * callback can refuse an answer by its announced length, and the body callback enforces the limit
 * on what really arrives. After the transfer the handle is reset and a stored exception is
 * rethrown.
 */
#include "update/transport/BoundedGet.h"

#include "update/core/UpdateLog.h"
#include "update/transport/CurlCallback.h"
#include "update/transport/HeaderLine.h"
#include "update/transport/TransportOptions.h"

#include <curl/curl.h>

#include <exception>

namespace update {

namespace {

struct Download {
    qint64 limit;
    BoundedGetProgress* progress;
    BoundedAnswer answer;
    bool encoded = false; // the current answer came compressed
    std::exception_ptr error;
};

std::size_t OnHeader(Download& d, const QByteArray& line) {
    // Each answer of a redirect chain starts with its status line.
    if (line.startsWith("HTTP/"))
        d.encoded = false;
    else if (HeaderValue(line, "Content-Encoding"))
        d.encoded = true;
    else if (const auto length = HeaderValue(line, "Content-Length")) {
        bool ok = false;
        const qint64 announced = length->toLongLong(&ok);
        if (ok) {
            if (announced > d.limit) {
                qCWarning(lcUpdate) << "answer refused: Content-Length" << announced
                                    << "passes the limit of" << d.limit;
                d.answer.tooLarge = true;
                return 0; // ends the transfer
            }
            if (d.progress)
                d.progress->Announced(announced);
        }
    }
    return static_cast<std::size_t>(line.size());
}

std::size_t OnBody(Download& d, const char* data, std::size_t bytes) {
    // Checked before appending, so the body never exceeds the limit: with a limit of 100 and 90
    // bytes held, a block of 10 is taken and one of 11 is refused.
    if (d.answer.body.size() + static_cast<qint64>(bytes) > d.limit) {
        qCWarning(lcUpdate) << "answer refused: larger than" << d.limit;
        d.answer.tooLarge = true;
        return 0;
    }
    d.answer.body.append(data, static_cast<qsizetype>(bytes));
    if (d.progress)
        d.progress->Received(d.answer.body, d.encoded);
    return bytes;
}

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& d = *static_cast<Download*>(user);
    // A return of 0 differs from the byte count curl handed over, which makes curl abort.
    // fromRawData shares curl's buffer, so the line may be used only during this call.
    return CurlGuarded<std::size_t>(
        0, [&] { return OnHeader(d, QByteArray::fromRawData(data, qsizetype(size * count))); },
        [&](std::exception_ptr e) { d.error = std::move(e); });
}

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& d = *static_cast<Download*>(user);
    return CurlGuarded<std::size_t>(
        0, [&] { return OnBody(d, data, size * count); },
        [&](std::exception_ptr e) { d.error = std::move(e); });
}

} // namespace

BoundedAnswer BoundedGet(CURL* handle, const QByteArray& url, qint64 limit,
                         BoundedGetProgress* progress) {
    Download d{limit, progress, {}, false, {}};
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &d);
    const CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &d.answer.status);
    d.answer.curlResult = result;
    d.answer.error = TransferError(handle, result);
    // Status and error text are read before the reset, which also drops the handle's pointers to
    // the local Download.
    curl_easy_reset(handle);
    qCInfo(lcUpdate).noquote() << "request" << url << "HTTP" << d.answer.status << "curl" << result
                               << d.answer.error << "bytes" << d.answer.body.size();
    if (d.error)
        std::rethrow_exception(d.error);
    return std::move(d.answer);
}

} // namespace update
