#include "update/sink/ChunkAssembly.h"

#include "update/codec/ZstdChunk.h"
#include "update/manifest/DepotLayout.h"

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

struct FreeDigest {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The chunk's bytes from an installed file, when they are still there.
std::optional<QByteArray> LocalBytes(const ChunkRef& chunk, const ChunkSources& sources) {
    const auto found = sources.find(chunk.digest);
    if (found == sources.end())
        return std::nullopt;
    QFile in(found->second.path);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(found->second.offset))
        return std::nullopt;
    QByteArray bytes = in.read(chunk.length);
    if (bytes.size() != chunk.length || Sha256Of(bytes) != chunk.digest)
        return std::nullopt;
    return bytes;
}

} // namespace

bool AddLocalChunks(const QString& path, const FastCdc& chunker, ChunkSources* sources) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    std::int64_t offset = 0;
    return chunker.CutStream(in, [&](const unsigned char* data, std::size_t n) {
        const Sha256 digest =
            Sha256Of(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(n)));
        sources->emplace(digest, ChunkSource{path, offset});
        offset += static_cast<std::int64_t>(n);
        return true;
    });
}

bool AssembleFile(const std::vector<ChunkRef>& chunks, const Sha256& fileDigest,
                  const ChunkSources& sources, const FetchChunk& fetch, QIODevice& out,
                  AssemblyStats* stats, QString* failure) {
    const std::unique_ptr<EVP_MD_CTX, FreeDigest> whole(EVP_MD_CTX_new());
    EVP_DigestInit_ex(whole.get(), EVP_sha256(), nullptr);
    for (const ChunkRef& chunk : chunks) {
        std::optional<QByteArray> bytes = LocalBytes(chunk, sources);
        if (bytes) {
            ++stats->local;
        } else {
            // Bad bytes may be a cache's or a connection's fault: one more try, then fail.
            for (int attempt = 0; attempt < 2 && !bytes; ++attempt) {
                const std::optional<QByteArray> frame = fetch(chunk.digest);
                ++stats->fetched;
                if (!frame) {
                    *failure = QStringLiteral("chunk %1 could not be fetched")
                                   .arg(ChunkPath(chunk.digest));
                    return false;
                }
                stats->fetchedBytes += frame->size();
                QByteArray raw;
                if (DecompressChunk(*frame, chunk.length, &raw) && Sha256Of(raw) == chunk.digest)
                    bytes = std::move(raw);
            }
            if (!bytes) {
                *failure = QStringLiteral("chunk %1 does not hold the bytes its name says")
                               .arg(ChunkPath(chunk.digest));
                return false;
            }
        }
        EVP_DigestUpdate(whole.get(), bytes->constData(), static_cast<std::size_t>(bytes->size()));
        if (out.write(*bytes) != bytes->size()) {
            *failure = QStringLiteral("cannot write: %1").arg(out.errorString());
            return false;
        }
    }
    Sha256 digest{};
    EVP_DigestFinal_ex(whole.get(), digest.data(), nullptr);
    if (digest != fileDigest) {
        *failure = QStringLiteral("the chunks do not add up to the file's SHA-256");
        return false;
    }
    return true;
}

} // namespace update
