#pragma once

#include "update/core/CreatedDirectories.h"
#include "update/core/File.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace update {

class RunContext;

// The batch limit: a batch request is sent once the sum of its entries' sizes passes it.
inline constexpr std::uint32_t kBatchLimit = 18'874'368;
// At most this many transfers decode at once (one per core below it).
inline constexpr std::size_t kMaxDecoders = 4;

// Downloads the list's entries (large ones by a request each, the rest in batches through
// download.php) and reports the outcome on the status line. False after a failure the user
// has been told about. Several transfers run at once, each decoding on a thread of its own;
// the remaining small entries are cut into as many slices, each sent in batches. A phase
// succeeds only when every transfer reached the end of its list; the first failure stops the
// others and is the one shown. Each entry is requested at most twice.
bool DownloadOutdated(RunContext& run, std::vector<File>& list);

// Before any transfer: every path stays inside and names none of the launcher's own files, no
// unfinished file of an interrupted run is left, and every directory exists. False when the
// phase failed (reported).
bool PrepareDownloads(RunContext& run, const std::vector<File>& list);

// The progress bars start over for run.totalBytes, and the game's directory exists.
void StartProgress(RunContext& run);

// How many transfers decode at once: one per core (or as the settings say), at most
// kMaxDecoders.
std::size_t DecoderCount(const RunContext& run);

// Tells the status line that the files came down (Complete).
bool ReportComplete(RunContext& run);

// Creates every directory the list's paths need, parents first, adding those it made to
// `created`. False (after its box) when one cannot be created.
bool CreateDirectories(const std::vector<File>& list, CreatedDirectories* created = nullptr);

} // namespace update
