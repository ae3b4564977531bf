#pragma once

#include <QString>

namespace update {

// data.dat: the newest manifest timestamp applied, 8 bytes of a little-endian double.

// Where data.dat lives: the launcher's directory plus the game executable's directory.
QString DataFilePath(const QString& gameExecutable);

// Up to the first 8 bytes of the file, zero-padded. 0.0 when the file does not exist or holds
// no finite number; throws platform::Exception when it exists but cannot be read.
double ReadDataFile(const QString& path);

// Replaces the file atomically with `timestamp`; throws platform::Exception on failure.
void WriteDataFile(const QString& path, double timestamp);

} // namespace update
