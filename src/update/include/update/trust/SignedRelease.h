#pragma once

#include "update/core/File.h"
#include "update/core/FileSet.h"
#include "update/manifest/ManifestRelease.h"

#include <QString>

namespace update {

struct ReleaseRefusal {
    QString cause;   // for the run log; empty when the release is accepted
    QString boxText; // for the player's box; empty when the cause has no words for them
};

// A launcher with a key, on a verified manifest: the sha256, replay and expiry checks against
// what release.dat and data.dat record; an accepted release is recorded in release.dat at once,
// before anything is applied (once an authentic newer release was seen, an older one is a
// replay, even when this run ends before the release is installed). Throws platform::Exception
// when release.dat cannot be read or written.
ReleaseRefusal AcceptSignedRelease(const QString& gameExecutable, double lastTimestamp,
                                   const FileSet& set, const File& self,
                                   const ManifestRelease& release);

} // namespace update
