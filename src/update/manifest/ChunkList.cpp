/*
 * Converts chunk references to and from a compact binary list: a magic of 8 bytes, then a record
 * of 36 bytes for each chunk, in the order given. Reading refuses the whole list, with no partial
 * result, unless the chunk lengths add up to the expected file size.
 */
#include "update/manifest/ChunkList.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace update {

namespace {
constexpr QByteArrayView kMagic = "MVCHUNK1";
constexpr qsizetype kRecord = 32 + 4;
} // namespace

QByteArray FormatChunkList(const std::vector<ChunkRef>& chunks) {
    QByteArray list;
    // Two chunks take 8 + 2 * 36 = 80 bytes.
    list.reserve(kMagic.size() + kRecord * static_cast<qsizetype>(chunks.size()));
    list += kMagic;
    for (const ChunkRef& chunk : chunks) {
        list.append(reinterpret_cast<const char*>(chunk.digest.data()), 32);
        // Lowest byte first, whatever the machine's byte order: 0x12000 becomes 00 20 01 00.
        for (int shift = 0; shift < 32; shift += 8)
            list.append(static_cast<char>((chunk.length >> shift) & 0xFF));
    }
    return list;
}

std::optional<std::vector<ChunkRef>> ParseChunkList(QByteArrayView list, std::int64_t fileSize,
                                                    std::uint32_t maximumChunk) {
    // The magic is tested first, so the size is at least 8 when the records are measured. A magic
    // alone is a valid list for an empty file.
    if (!list.startsWith(kMagic) || (list.size() - kMagic.size()) % kRecord != 0)
        return std::nullopt;
    std::vector<ChunkRef> chunks(static_cast<std::size_t>((list.size() - kMagic.size()) / kRecord));
    const auto* p = reinterpret_cast<const unsigned char*>(list.data()) + kMagic.size();
    std::int64_t total = 0;
    for (ChunkRef& chunk : chunks) {
        std::memcpy(chunk.digest.data(), p, 32);
        chunk.length = std::uint32_t(p[32]) | std::uint32_t(p[33]) << 8 |
                       std::uint32_t(p[34]) << 16 | std::uint32_t(p[35]) << 24;
        p += kRecord;
        if (chunk.length == 0 || chunk.length > maximumChunk)
            return std::nullopt;
        total += chunk.length;
    }
    if (total != fileSize)
        return std::nullopt;
    return chunks;
}

std::optional<std::vector<ChunkRef>> ReadNamedChunkList(QByteArrayView list, const Sha256& name,
                                                        std::int64_t fileSize,
                                                        std::uint32_t maximumChunk) {
    Sha256 digest{};
    // The bytes are hashed before they are parsed, and a failed hash call counts as a mismatch.
    if (!EVP_Digest(list.data(), static_cast<std::size_t>(list.size()), digest.data(), nullptr,
                    EVP_sha256(), nullptr) ||
        digest != name)
        return std::nullopt;
    return ParseChunkList(list, fileSize, maximumChunk);
}

} // namespace update
