#pragma once

namespace update {

// The launcher's own files in the game directory, which no update may write.

// The suffix of a file being downloaded, beside its target.
inline constexpr const char* kPartSuffix = ".moravel-part";
// The directory, below the game directory, where cut downloads of large files keep their
// compressed bytes until a later request continues them. Nothing in it is ever a game file.
inline constexpr const char* kKeptDirectory = ".moravel-resume";
// release.dat, beside data.dat: the highest release number of a signed manifest the launcher
// accepted, in decimal followed by a line feed. A launcher with a key refuses lower ones.
inline constexpr const char* kReleaseFileName = "release.dat";

// Beside data.dat: where the launcher keeps which depot chunks the installed files hold
// (local/ChunkIndex.h).
inline constexpr const char* kChunkIndexFileName = "data.chunks";

// Beside data.dat: the last files.xml the launcher accepted from a web root that offers it
// patches from earlier ones (manifest/ManifestDelta.h).
inline constexpr const char* kKeptManifestName = "data.manifest";

// In the launcher's directory: a launcher replaced while it ran, renamed aside (Windows lets a
// running program be renamed, not replaced or deleted) until the next launcher removes it.
inline constexpr const char* kReplacedLauncherName = ".moravel-replaced-launcher.exe";

} // namespace update
