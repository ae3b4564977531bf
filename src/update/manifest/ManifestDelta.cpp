/*
 * Builds the path of a manifest delta from the lowercase hexadecimal SHA-256 of the earlier
 * manifest's exact bytes.
 */
#include "update/manifest/ManifestDelta.h"

#include <QCryptographicHash>

namespace update {

QString ManifestDeltaPath(QByteArrayView earlierManifest) {
    const QByteArray digest =
        QCryptographicHash::hash(earlierManifest, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("files.xml.from/") + QLatin1String(digest) + QStringLiteral(".zst");
}

} // namespace update
