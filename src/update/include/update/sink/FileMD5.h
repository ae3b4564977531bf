#pragma once

#include "update/core/File.h"

#include <QString>

namespace update {

// MD5 of a regular file read in 64 KiB blocks. False when no digest was produced; a file
// that exists but cannot be opened first shows its path under the errno value.
bool FileMD5(const QString& path, Md5& digest);

} // namespace update
