#pragma once

#include <QByteArray>
#include <QString>

typedef void CURL;

namespace update {

class RunContext;

// What every request names itself as: "moravel-launcher/<version>".
QByteArray UserAgent();

// At most this many redirects are followed per request.
inline constexpr long kMaxRedirects = 5;
// Bytes curl reads from a connection at a time.
inline constexpr long kReceiveBuffer = 256 * 1024;

// The manners of every request: the user agent, redirects (at most kMaxRedirects; from an
// https address only to https, never down to http), only http and https, HTTP/2 where the
// server offers it over TLS, and the CA bundle of SSL_CERT_FILE / SSL_CERT_DIR when set.
// Proxies come from the environment as libcurl reads them (http_proxy, https_proxy, no_proxy).
void ApplyTransport(CURL* handle, const QString& serverAddress);

// files.xml may come compressed in any encoding libcurl decodes.
void AcceptCompressed(CURL* handle);

// The run log's words for the outcome of a request: curl's own, and for a redirect that was
// refused, where it led and why.
QString TransferError(CURL* handle, int curlResult);

// The time-outs every transfer gets.
void ApplyTransferLimits(CURL* handle, const RunContext& run);

} // namespace update
