/*
 * Finds and appends a signature held in an XML comment at the end of a manifest. The offset found
 * is where that comment starts, which is also the length of the signed bytes; checking the
 * signature is left to the caller.
 */
#include "update/manifest/EmbeddedSignature.h"

namespace update {

namespace {
constexpr QByteArrayView kOpening = "<!-- minisign signature of the bytes before this comment\n";
constexpr QByteArrayView kClosing = "-->";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

std::optional<EmbeddedSignature> FindEmbeddedSignature(QByteArrayView body) {
    qsizetype end = body.size();
    while (end > 0 && IsSpace(body[end - 1]))
        --end;
    if (!body.first(end).endsWith(kClosing))
        return std::nullopt;
    const qsizetype start = body.first(end).lastIndexOf(kOpening);
    if (start < 0)
        return std::nullopt;
    // The length cannot be negative: the opening ends in a line feed, so it cannot overlap the
    // closing.
    const QByteArrayView inside =
        body.sliced(start + kOpening.size(), end - kClosing.size() - start - kOpening.size());
    // A comment ends at the first "--" (XML does not allow one inside): nothing may follow it.
    if (inside.contains(QByteArrayView("--")))
        return std::nullopt;
    return EmbeddedSignature{start, inside.toByteArray()};
}

QByteArray EmbedSignature(QByteArrayView manifest, QByteArrayView signatureText) {
    // An empty result means refusal. A "--" in the text would make FindEmbeddedSignature reject
    // the body.
    if (signatureText.contains(QByteArrayView("--")) || signatureText.endsWith('-'))
        return {};
    QByteArray body = manifest.toByteArray();
    body += kOpening;
    body += signatureText;
    if (!body.endsWith('\n'))
        body += '\n';
    body += kClosing;
    body += "\r\n";
    return body;
}

} // namespace update
