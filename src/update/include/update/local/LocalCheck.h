#pragma once

#include "update/core/File.h"

#include <vector>

namespace update {

class RunContext;

// Checks the entries against the files on disk on one worker per logical processor and
// leaves only those to download (critical ones first), followed by a terminator, or nothing.
// Sets the run's totalBytes to the sum of their sizes.
void CheckLocalFiles(RunContext& run, std::vector<File>& entries, bool quick, double lastTimestamp);

} // namespace update
