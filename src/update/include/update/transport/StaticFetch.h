#pragma once

#include "update/core/File.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace update {

class DecodeTransfer;
class RunContext;

// Whether a batch POST's status says that no download.php runs there (a static host, a CDN
// edge, an object-store bucket): 404, 405 or 501.
bool NoBatchScript(long httpStatus);

// Whether this run fetches small files by GETs of their own: the operator said the server is a
// static host, or a batch POST was answered as from one.
bool FetchingIndividually(const RunContext& run);
// A batch POST was answered `httpStatus` (see NoBatchScript): no more batches in this run.
void GiveUpBatches(RunContext& run, long httpStatus);

// Fetches the entries of `list` from the one `transfer` stands at to the terminator, each by a
// GET of its .bz2 file (base address + the single-file URL), several at once on one curl multi
// handle: multiplexed over one HTTP/2 connection where the server offers it, otherwise over a
// few persistent HTTP/1.1 connections. Each answer goes through a decoding transfer of its own
// in `transfer`'s phase and slot, with the batch path's limits, retry and failure rules. False
// when one failed or the phase stops. When an entry failed or its hash differed, `transfer`
// is replaced by the transfer of that entry, which the phase then reports.
bool FetchIndividually(std::unique_ptr<DecodeTransfer>& transfer, const std::vector<File>& list,
                       const QByteArray& base);

} // namespace update
