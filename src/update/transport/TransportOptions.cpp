#include "update/transport/TransportOptions.h"

#include "update/status/RunContext.h"

#include "LauncherVersion.h"

#include <QtGlobal>

#include <curl/curl.h>

namespace update {

namespace {

bool IsHttps(const QString& address) {
    return address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

} // namespace

QByteArray UserAgent() {
    return QByteArrayLiteral("moravel-launcher/" LAUNCHER_VERSION);
}

void ApplyTransport(CURL* h, const QString& serverAddress) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent().constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // An https address was chosen for its protection: no redirect may take it away.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                     IsHttps(serverAddress) ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Fewer, larger socket reads: each read is a system call (on Windows under Wine, several
    // server round trips) that interrupts the decoders sharing the cores.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    // libcurl keeps its built-in CA bundle unless told: honour what OpenSSL users set.
    const QByteArray caFile = qgetenv("SSL_CERT_FILE");
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    const QByteArray caDir = qgetenv("SSL_CERT_DIR");
    if (!caDir.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAPATH, caDir.constData());
}

void AcceptCompressed(CURL* h) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
}

QString TransferError(CURL* h, int curlResult) {
    QString text = QString::fromUtf8(curl_easy_strerror(CURLcode(curlResult)));
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    if (redirects == 0 ||
        (curlResult != CURLE_UNSUPPORTED_PROTOCOL && curlResult != CURLE_TOO_MANY_REDIRECTS))
        return text;
    // After a refused redirect the effective address is where it led; the scheme is that of
    // the last connection made.
    char* effective = nullptr;
    char* scheme = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    curl_easy_getinfo(h, CURLINFO_SCHEME, &scheme);
    const QString target = QString::fromUtf8(effective ? effective : "");
    if (curlResult == CURLE_TOO_MANY_REDIRECTS)
        return text + QStringLiteral(" (more than %1 redirects, the last to %2)")
                          .arg(kMaxRedirects)
                          .arg(target);
    if (scheme && qstricmp(scheme, "https") == 0 &&
        target.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return text + QStringLiteral(" (redirect to %1 refused: an https address is never left "
                                     "for plain http)")
                          .arg(target);
    return text + QStringLiteral(" (redirect to %1 refused: only http and https are followed)")
                      .arg(target);
}

void ApplyTransferLimits(CURL* h, const RunContext& run) {
    const TransferSettings& t = run.settings.transfer;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, t.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, t.lowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, t.lowSpeedSeconds);
    ApplyTransport(h, run.settings.serverAddress);
}

} // namespace update
