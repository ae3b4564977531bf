#pragma once

#include "update/transport/KeptDownload.h"

#include <QByteArray>

#include <cstdint>
#include <exception>
#include <memory>

typedef void CURL;

namespace update {

class DecodeTransfer;

// The requests of one large entry, fetched by a GET of its own: each keeps what it receives
// (KeptDownload) so that the next request, of this run or a later one, continues where the
// last one stopped with Range and If-Range instead of starting over. An answer of 200 to such a
// request, or a changed validator, starts the file over; so does, once, a continued answer that
// does not decode. The result is verified as any other before it takes its name. What is kept
// and received never passes the stream size the update list gives the entry.
class LargeFetch {
public:
    LargeFetch(DecodeTransfer& transfer, const QByteArray& base);
    ~LargeFetch();

    // One request for the entry the transfer stands at, on `handle` (reset by the caller):
    // replays the kept bytes into the sink first and asks only for the rest. Returns curl's
    // result (CURLE_OK without a request when the kept bytes held the whole stream).
    int Request(CURL* handle);
    // After a request that did not complete the entry: whether to continue it with another
    // request (the answer was cut after some of it arrived, or the kept bytes no longer fit the
    // file), after waiting as the attempts so far say. False once the attempts are used up, and
    // when nothing was received (the caller's own rules decide then).
    bool Continues(int curlResult);

    std::size_t Header(const char* data, std::size_t size);
    void Keep(std::exception_ptr error) { error_ = error; }
    std::size_t Write(const char* data, std::size_t size);

private:
    bool Replay(KeptDownload& kept);
    bool Wait(int attempt);

    DecodeTransfer& transfer_;
    const QByteArray base_;
    CURL* handle_ = nullptr;
    std::unique_ptr<KeptDownload> kept_;
    std::uint64_t rangeFrom_ = 0;
    bool started_ = false;
    bool received_ = false;
    long status_ = 0;
    QByteArray etag_;
    QByteArray lastModified_;
    std::int64_t contentRangeStart_ = -1;
    std::uint64_t answerBytes_ = 0; // body bytes of this answer that the sink took
    bool startedOverAfterFault_ = false;
    int attempts_ = 0;
    std::exception_ptr error_;
    bool rangeRefused_ = false;
};

} // namespace update
