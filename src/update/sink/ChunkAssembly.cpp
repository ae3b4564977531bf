#include "update/sink/ChunkAssembly.h"

#include "update/codec/ZstdChunk.h"
#include "update/codec/ZstdPatch.h"
#include "update/sink/ContentDigests.h"

#include <QFile>
#include <QIODevice>

#include <openssl/evp.h>

#include <memory>

namespace update {

namespace {

Sha256 Sha256Of(QByteArrayView bytes) {
    Sha256 digest{};
    EVP_Digest(bytes.data(), static_cast<std::size_t>(bytes.size()), digest.data(), nullptr,
               EVP_sha256(), nullptr);
    return digest;
}

// From this many chunks (about 512 KiB) a file's digests pay for a thread of their own.
constexpr std::size_t kDigestThreadFromChunks = 16;

// The chunk's bytes from an installed file, when they are still there.
std::optional<QByteArray> LocalBytes(const ChunkRef& chunk, const ChunkSources& sources) {
    const auto found = sources.find(chunk.digest);
    if (found == sources.end())
        return std::nullopt;
    QFile in(found->second.path);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(found->second.offset))
        return std::nullopt;
    QByteArray bytes = in.read(chunk.length);
    // A short read or changed content counts as not found, so AssembleFile falls back to the
    // callback instead of failing.
    if (bytes.size() != chunk.length || Sha256Of(bytes) != chunk.digest)
        return std::nullopt;
    return bytes;
}

} // namespace

// Cuts the file and records where each chunk starts: chunks of 10, 20 and 5 bytes get the offsets
// 0, 10 and 30. Entries added before a failure stay in the map.
bool AddLocalChunks(const QString& path, const FastCdc& chunker, ChunkSources* sources) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    std::int64_t offset = 0;
    return chunker.CutStream(in, [&](const unsigned char* data, std::size_t n) {
        const Sha256 digest =
            Sha256Of(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(n)));
        // emplace keeps the first place known for a digest, so a repeated chunk never replaces it.
        sources->emplace(digest, ChunkSource{path, offset});
        offset += static_cast<std::int64_t>(n);
        return true;
    });
}

std::optional<QByteArray> DecodeNamedChunk(QByteArrayView frame, const ChunkRef& chunk) {
    QByteArray raw;
    // The digest is taken over the decompressed bytes, so a frame that unpacks well but holds
    // other content is refused too.
    if (!DecompressChunk(frame, chunk.length, &raw) || Sha256Of(raw) != chunk.digest)
        return std::nullopt;
    return raw;
}

// Tests only that the recorded place starts at offset 0, which the first chunk of a longer file
// does as well. ReadWholeFileChunk settles the matter by hashing the entire file.
bool IsWholeFileChunk(const ChunkSources& sources, const Sha256& digest) {
    const auto found = sources.find(digest);
    return found != sources.end() && found->second.offset == 0;
}

std::optional<QByteArray> ReadWholeFileChunk(const ChunkSources& sources, const Sha256& digest,
                                             std::uint32_t maximum) {
    if (!IsWholeFileChunk(sources, digest))
        return std::nullopt;
    QFile file(sources.at(digest).path);
    // The size is looked at before reading, so a file above the maximum is never loaded into
    // memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximum)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.size() != file.size() || Sha256Of(bytes) != digest)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> ReadSourceChunks(const ChunkSources& sources,
                                           const std::vector<ChunkRef>& chunks) {
    QByteArray bytes;
    for (const ChunkRef& chunk : chunks) {
        const std::optional<QByteArray> one = LocalBytes(chunk, sources);
        if (!one)
            return std::nullopt;
        bytes += *one;
    }
    return bytes;
}

std::optional<QByteArray> PatchedNamedChunk(QByteArrayView earlier, QByteArrayView patch,
                                            const ChunkRef& chunk) {
    auto raw = ApplyZstdPatch(earlier, patch, chunk.length);
    if (!raw || raw->size() != chunk.length || Sha256Of(*raw) != chunk.digest)
        return std::nullopt;
    return raw;
}

bool AssembleFile(const std::vector<ChunkRef>& chunks, const Sha256& fileDigest,
                  const ChunkSources& sources, const MissingChunk& missing, QIODevice& out,
                  Md5* md5, AssemblyStats* stats, QString* failure, std::stop_token stop) {
    // A file of many chunks has its digests taken beside the writing.
    ContentDigests digests(chunks.size() >= kDigestThreadFromChunks);
    if (!digests.ok()) {
        *failure = QStringLiteral("no memory for the file's digests");
        return false;
    }
    for (const ChunkRef& chunk : chunks) {
        if (stop.stop_requested()) {
            *failure = QStringLiteral("stopped");
            return false;
        }
        std::optional<QByteArray> bytes = LocalBytes(chunk, sources);
        if (bytes) {
            ++stats->local;
        } else {
            bytes = missing(chunk, failure);
            if (!bytes)
                return false;
            ++stats->missing;
        }
        if (out.write(*bytes) != bytes->size()) {
            *failure = QStringLiteral("cannot write: %1").arg(out.errorString());
            return false;
        }
        digests.Add(*bytes);
    }
    Sha256 digest{};
    digests.Finish(&digest, md5);
    if (digest != fileDigest) {
        *failure = QStringLiteral("the chunks do not add up to the file's SHA-256");
        return false;
    }
    return true;
}

} // namespace update
