/*
 * Guards against old manifests by comparing a release with what the installation has recorded.
 * Release numbers take precedence, and file timestamps decide only when neither side has a number.
 * Expiry is a separate check against the clock, and RecordRelease raises the stored number that
 * later replay checks compare with.
 */
#include "update/trust/ReleaseCheck.h"

#include "update/core/UpdateLog.h"
#include "update/local/ReleaseFile.h"

#include <cmath>

namespace update {

namespace {

QString TimestampReplayRefusal(const FileSet& set, double lastTimestamp) {
    if (!(lastTimestamp > 0.0) && !(lastTimestamp < 0.0))
        return {}; // nothing recorded yet (0.0), or a value no timestamp compares with (NaN)
    // Starting from minus infinity means an empty set is refused against any finite recorded
    // timestamp. An equal newest timestamp passes, so the same manifest can be used again.
    double newest = -INFINITY;
    for (const File& file : set)
        if (file.timestamp > newest)
            newest = file.timestamp;
    if (newest < lastTimestamp)
        return QStringLiteral("replayed files.xml refused: its newest timestamp %1 is older than "
                              "the %2 that data.dat records")
            .arg(newest, 0, 'g', 17)
            .arg(lastTimestamp, 0, 'g', 17);
    return {};
}

} // namespace

QString ReplayRefusal(const FileSet& set, const ManifestRelease& release,
                      const InstalledRelease& installed) {
    if (!release.malformed.isEmpty())
        return QStringLiteral("the signed files.xml has a malformed release attribute: %1")
            .arg(release.malformed);
    // With release 7 installed, 6 is refused while 7 and 8 pass. A numbered manifest returns here
    // without its timestamps being compared.
    if (release.number) {
        if (installed.release && *release.number < *installed.release)
            return QStringLiteral("replayed files.xml refused: release %1 is older than release "
                                  "%2, which release.dat records")
                .arg(*release.number)
                .arg(*installed.release);
        return {};
    }
    if (installed.release)
        return QStringLiteral("replayed files.xml refused: it carries no release number, but "
                              "release %1 was installed")
            .arg(*installed.release);
    return TimestampReplayRefusal(set, installed.lastTimestamp);
}

// The expiry second itself already counts as expired; a release without an expiry time is never
// refused here.
QString ExpiryRefusal(const ManifestRelease& release, std::int64_t now) {
    if (!release.expires || now < *release.expires)
        return {};
    return QStringLiteral("The update server offers a release that expired on %1. The server may "
                          "be holding back updates; please tell the game's operator.")
        .arg(QString::fromLatin1(FormatReleaseTime(*release.expires)));
}

// The stored number only grows: an equal or lower release leaves the file unwritten.
void RecordRelease(const QString& releaseFile, const ManifestRelease& release,
                   const InstalledRelease& installed) {
    if (!release.number || (installed.release && *release.number <= *installed.release))
        return;
    WriteReleaseFile(releaseFile, *release.number);
    qCInfo(lcUpdate) << "release" << *release.number << "recorded";
}

} // namespace update
