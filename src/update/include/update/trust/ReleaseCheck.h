#pragma once

#include "update/core/File.h"
#include "update/core/FileSet.h"
#include "update/manifest/ManifestRelease.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace update {

// What this player installed: release.dat's number (none before the first signed release
// with one) and data.dat's newest timestamp.
struct InstalledRelease {
    std::optional<std::uint64_t> release;
    double lastTimestamp = 0.0;
};

// A signed manifest older than what the player has is a replay. The release number judges
// when the manifest carries one (removing a file or changing only the launcher still makes a
// newer release); one without a number is judged by its newest timestamp, and only while no
// release number was ever recorded (else it would be a way back past the numbers). The cause
// for the run log, empty when the manifest may be applied.
QString ReplayRefusal(const FileSet& set, const ManifestRelease& release,
                      const InstalledRelease& installed);

// A release past its expiry is refused so that a server holding players on an old release is
// noticed. The text for the player's box and the run log; empty when the release has no expiry
// or has not reached it.
QString ExpiryRefusal(const ManifestRelease& release, std::int64_t now);

// Records an accepted signed release in release.dat when it is higher than the one recorded.
void RecordRelease(const QString& releaseFile, const ManifestRelease& release,
                   const InstalledRelease& installed);

} // namespace update
