#pragma once

#include <QByteArray>
#include <QString>

typedef void CURL;

namespace update {

// What a bounded GET brought back.
struct BoundedAnswer {
    QByteArray body;
    long status = 0;
    int curlResult = 0;
    QString error;         // the run log's words for curlResult (TransportOptions.h)
    bool tooLarge = false; // refused by its Content-Length, or cut when the body passed the limit
};

// Follows a bounded GET as it goes. Called on the transferring thread; what it throws ends the
// transfer and is rethrown once curl has returned.
class BoundedGetProgress {
public:
    virtual ~BoundedGetProgress() = default;
    // The length an answer announces (each answer of a redirect chain may announce one).
    virtual void Announced(qint64 length) = 0;
    // The body so far; `encoded` when it arrives compressed, so that its decoded size may pass
    // the announced length.
    virtual void Received(const QByteArray& body, bool encoded) = 0;
};

// GETs `url` into memory on `handle`, whose limits and manners the caller has set. An answer
// that announces more than `limit` bytes (Content-Length, in any case of its name) is refused
// before its body; one whose body passes `limit` is cut there. The handle is reset afterwards
// and the request written to the run log.
BoundedAnswer BoundedGet(CURL* handle, const QByteArray& url, qint64 limit,
                         BoundedGetProgress* progress = nullptr);

} // namespace update
