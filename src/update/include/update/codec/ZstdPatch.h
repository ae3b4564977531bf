#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace update {

// A patch: one zstd frame that rebuilds a target from a reference both sides hold (the
// reference is the frame's prefix, so the frame holds little more than what changed). The
// frame records the target's size and a checksum of it: applied to another reference it fails
// instead of yielding other bytes.

// The patch from `reference` to `target` at `level` (1 to 22); empty only when zstd fails.
QByteArray MakeZstdPatch(QByteArrayView reference, QByteArrayView target, int level);

// The target; none when `patch` is not exactly one frame with a recorded size of at most
// `limit` bytes, or does not decode against `reference` to bytes its checksum accepts.
std::optional<QByteArray> ApplyZstdPatch(QByteArrayView reference, QByteArrayView patch,
                                         std::int64_t limit);

} // namespace update
