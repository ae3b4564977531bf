/*
 * Writes and reads the binary list that gives each patched chunk its reference chunks. After the
 * magic, a patch takes 32 bytes of digest, one count byte and 36 bytes per reference (digest, then
 * length): one patch with two references makes 8 + 33 + 72 = 113 bytes. The reader accepts a list
 * only under its own SHA-256 and checks the bytes left before each read.
 */
#include "update/manifest/ChunkPatchList.h"

#include <openssl/evp.h>

#include <cstring>

namespace update {

namespace {

constexpr QByteArrayView kMagic = "MVPATCH1";

// Lowest byte first on any machine: 0x00012345 becomes 45 23 01 00.
void AppendLength(QByteArray& out, std::uint32_t length) {
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((length >> shift) & 0xFF));
}

Sha256 Sha256Of(QByteArrayView bytes) {
    Sha256 digest{};
    EVP_Digest(bytes.data(), static_cast<std::size_t>(bytes.size()), digest.data(), nullptr,
               EVP_sha256(), nullptr);
    return digest;
}

} // namespace

// A single chunk is its own key, without another hash. Several are keyed by the hash of their
// digests in order, so swapping two changes the key; lengths do not enter it.
Sha256 PatchReferenceKey(const std::vector<ChunkRef>& reference) {
    if (reference.size() == 1)
        return reference[0].digest;
    QByteArray digests;
    for (const ChunkRef& chunk : reference)
        digests.append(reinterpret_cast<const char*>(chunk.digest.data()), 32);
    return Sha256Of(digests);
}

QByteArray FormatChunkPatchList(const std::vector<ChunkPatch>& patches) {
    QByteArray list(kMagic.data(), kMagic.size());
    for (const ChunkPatch& patch : patches) {
        list.append(reinterpret_cast<const char*>(patch.chunk.data()), 32);
        // The count has one byte, and the reader takes only 1 to kMaximumPatchReference.
        list.append(static_cast<char>(patch.reference.size()));
        for (const ChunkRef& chunk : patch.reference) {
            list.append(reinterpret_cast<const char*>(chunk.digest.data()), 32);
            AppendLength(list, chunk.length);
        }
    }
    return list;
}

std::optional<std::vector<ChunkPatch>>
ReadNamedChunkPatchList(QByteArrayView list, const Sha256& name, std::uint32_t maximumChunk) {
    if (Sha256Of(list) != name || !list.startsWith(kMagic))
        return std::nullopt;
    std::vector<ChunkPatch> patches;
    const auto* p = reinterpret_cast<const unsigned char*>(list.data());
    const auto* end = p + list.size();
    p += kMagic.size();
    // The magic alone gives an empty vector, not a failure; a patch cut short refuses the whole
    // list.
    while (p != end) {
        if (end - p < 33)
            return std::nullopt;
        ChunkPatch patch;
        std::memcpy(patch.chunk.data(), p, 32);
        const std::size_t count = p[32];
        p += 33;
        if (count == 0 || count > kMaximumPatchReference ||
            static_cast<std::size_t>(end - p) < count * 36)
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i, p += 36) {
            ChunkRef chunk;
            std::memcpy(chunk.digest.data(), p, 32);
            chunk.length = std::uint32_t(p[32]) | std::uint32_t(p[33]) << 8 |
                           std::uint32_t(p[34]) << 16 | std::uint32_t(p[35]) << 24;
            if (chunk.length == 0 || chunk.length > maximumChunk)
                return std::nullopt;
            patch.reference.push_back(chunk);
        }
        patches.push_back(std::move(patch));
    }
    return patches;
}

} // namespace update
