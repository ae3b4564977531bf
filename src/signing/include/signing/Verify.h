#pragma once

#include "signing/PublicKey.h"
#include "signing/Signature.h"

#include <QByteArrayView>
#include <QString>

namespace signing {

enum class Verdict {
    Valid,
    OtherKey,          // made by a key with another id
    BadSignature,      // the data (or the signature) was changed
    BadTrustedComment, // the trusted comment (or the global signature) was changed
};

struct Verification {
    Verdict verdict;
    QString reason; // empty when valid; otherwise one line for the log

    bool valid() const { return verdict == Verdict::Valid; }
};

// Checks the key id, the signature over the data (either kind) and the global signature over
// the signature and the trusted comment.
Verification VerifySignature(const PublicKey& key, const Signature& signature, QByteArrayView data);

} // namespace signing
