#pragma once

#include <QString>

namespace update {

// data.dat: the newest manifest timestamp applied, 8 bytes of a little-endian double.

// Up to the first 8 bytes of the file, zero-padded. 0.0 when the file does not exist or holds
// no finite number; throws platform::Exception when it exists but cannot be read.
double ReadDataFile(const QString& path);

// Replaces the file atomically with `timestamp`; throws platform::Exception on failure.
void WriteDataFile(const QString& path, double timestamp);

} // namespace update
