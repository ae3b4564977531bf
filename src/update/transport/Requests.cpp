/*
 * Builds the two request forms: the address of a single .bz2 file, and a form body carrying a
 * compressed, escaped file list.
 */
#include "update/transport/Requests.h"

#include "update/codec/CompressBz2.h"

#include <curl/curl.h>

namespace update {

QByteArray SingleFileUrl(const QString& base, const QString& path) {
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray utf8 = slashed.toUtf8();
    char* escaped = curl_easy_escape(nullptr, utf8.constData(), static_cast<int>(utf8.size()));
    QByteArray url = base.toLocal8Bit() + QByteArray(escaped) + ".bz2";
    curl_free(escaped);
    // Escaping also turns the separators into %2F, so they are put back: "a\b c" ends as
    // "a/b%20c.bz2".
    url.replace("%2F", "/");
    return url;
}

QByteArray BatchBody(const QByteArray& listText) {
    const QByteArray compressed = CompressBz2(listText, 9, 0, 0);
    char* escaped =
        curl_easy_escape(nullptr, compressed.constData(), static_cast<int>(compressed.size()));
    QByteArray body = "files=" + QByteArray(escaped);
    curl_free(escaped);
    return body;
}

} // namespace update
