#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace update {

// release.dat, beside data.dat: the highest release number of a signed manifest the launcher
// accepted, in decimal followed by a line feed. A launcher with a key refuses lower ones.
inline constexpr const char* kReleaseFileName = "release.dat";

QString ReleaseFilePath(const QString& gameExecutable);

// None when the file does not exist; throws platform::Exception when it exists but cannot be
// read or holds anything but a release number (a damaged record must not quietly reopen the
// way back to older releases).
std::optional<std::uint64_t> ReadReleaseFile(const QString& path);

// Replaces the file atomically; throws platform::Exception on failure.
void WriteReleaseFile(const QString& path, std::uint64_t release);

} // namespace update
