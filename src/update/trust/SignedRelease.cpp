/*
 * Runs the acceptance checks for a signed manifest in order: hashes and replay first, then expiry,
 * and finally the recording of its release number.
 */
#include "update/trust/SignedRelease.h"

#include "update/local/ReleaseFile.h"
#include "update/trust/ManifestSignature.h"
#include "update/trust/ReleaseCheck.h"

#include <QDateTime>

namespace update {

ReleaseRefusal AcceptSignedRelease(const QString& gameExecutable, double lastTimestamp,
                                   const FileSet& set, const File& self,
                                   const ManifestRelease& release) {
    const QString releaseFile = ReleaseFilePath(gameExecutable);
    const InstalledRelease installed{ReadReleaseFile(releaseFile), lastTimestamp};
    if (QString cause = SignedManifestRefusal(set, self, release, installed); !cause.isEmpty())
        return {cause, QString()};
    // Only an expiry fills the second field of the refusal too; the other causes leave it empty.
    if (QString expired = ExpiryRefusal(release, QDateTime::currentSecsSinceEpoch());
        !expired.isEmpty())
        return {expired, expired};
    // Recording comes last so that a refused manifest cannot raise the stored number.
    RecordRelease(releaseFile, release, installed);
    return {};
}

} // namespace update
