#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace update {

// A files.xml can carry its own minisign signature as its last node: an XML comment that holds
// the signature of every byte before the comment. One GET then fetches a manifest and the
// signature that belongs to it; parsers skip comments, so older launchers see an ordinary
// manifest.
//
//   ...</files>\r\n
//   <!-- minisign signature of the bytes before this comment
//   untrusted comment: ...
//   RUR...
//   trusted comment: ...
//   ...
//   -->\r\n

struct EmbeddedSignature {
    qsizetype signedLength = 0; // the body's first signedLength bytes are what was signed
    QByteArray text;            // the four lines of the signature, as a .minisig holds them
};

// The signature comment at the end of `body` (only white space may follow it); none when the
// body does not end with one.
std::optional<EmbeddedSignature> FindEmbeddedSignature(QByteArrayView body);

// `manifest` followed by the comment holding `signatureText` (a .minisig's four lines). Empty
// when the signature text could not sit inside a comment ("--" in it).
QByteArray EmbedSignature(QByteArrayView manifest, QByteArrayView signatureText);

} // namespace update
