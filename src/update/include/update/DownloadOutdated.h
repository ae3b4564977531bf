#pragma once

#include "update/File.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace update {

class RunContext;

// The batch limit: a batch request is sent once the sum of its entries' sizes passes it.
inline constexpr std::uint32_t kBatchLimit = 18'874'368;

// Downloads the list's entries (large ones by a request each, the rest in batches through
// download.php) and reports the outcome on the status line. False after a failure the user
// has been told about. A phase succeeds only when decoding reached the end of its list;
// each entry is requested at most twice.
bool DownloadOutdated(RunContext& run, std::vector<File>& list);

// Creates every directory the list's paths need, parents first. False (after its box) when
// one cannot be created.
bool CreateDirectories(const std::vector<File>& list);

// One bzip2 stream of `source`.
QByteArray CompressBz2(const QByteArray& source, int blockSize100k, int verbosity, int workFactor);

// Whether a manifest path stays inside the game directory (no leading separator, no ":",
// no ".." component).
bool StaysInside(const QString& path);

// The address of an entry's single-file request.
QByteArray SingleFileUrl(const QString& base, const QString& path);

// The POST body of a batch: the list text compressed and percent-encoded, as "files=...".
QByteArray BatchBody(const QByteArray& listText);

} // namespace update
