#pragma once

#include "signing/SecretKey.h"
#include "signing/Signature.h"

#include <QByteArrayView>

namespace signing {

// A prehashed ("ED") signature over data, with the trusted comment bound to it by the global
// signature. Comments must be single lines; throws SigningError otherwise.
Signature SignData(const SecretKey& key, QByteArrayView data, QByteArrayView trustedComment,
                   QByteArrayView untrustedComment = "signature from minisign secret key");

} // namespace signing
