#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace skin {

// One entry of a pack's index table (12 bytes, little-endian: id, reserved, offset).
struct TEntry {
    std::int32_t id = 0;
    std::int32_t reserved = 0;
    std::int32_t offset = 0;
};

struct PackContents {
    QByteArray body;           // unscrambled: the PNG files, then the index table
    std::vector<TEntry> index; // as read: from the table's end towards its start
};

enum class PackError { TooShort, DigestMismatch, NoFirstEntry };

// Unscrambles and checks a pack resource and reads its index. Never reads before the body's
// start and stops after at most one pass over the table.
std::optional<PackContents> ReadPack(const QByteArray& resource, PackError* error = nullptr);

// The pack resource for (id, PNG file bytes) pairs: the first PNG at offset 0 and its entry
// first in the table. Ids may repeat; the later entry wins at lookup.
QByteArray BuildPack(const std::vector<std::pair<std::int32_t, QByteArray>>& images);

// SHA-1 of `data`.
QByteArray Sha1(const QByteArray& data);

} // namespace skin
