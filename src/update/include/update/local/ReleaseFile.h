#pragma once

#include "update/core/LauncherStateNames.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace update {

QString ReleaseFilePath(const QString& gameExecutable);

// None when the file does not exist; throws platform::Exception when it exists but cannot be
// read or holds anything but a release number (a damaged record must not quietly reopen the
// way back to older releases).
std::optional<std::uint64_t> ReadReleaseFile(const QString& path);

// Replaces the file atomically; throws platform::Exception on failure.
void WriteReleaseFile(const QString& path, std::uint64_t release);

} // namespace update
