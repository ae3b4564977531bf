/*
 * Names the depot's files and converts digests and chunk sizes to and from text. A path follows
 * from digests alone, in a folder named by the first two hex digits: a digest starting 3fa0 lies
 * under chunks/3f.
 */
#include "update/manifest/DepotLayout.h"

#include "update/core/HexDigest.h"

#include <QList>

#include <bit>

namespace update {

namespace {
QString StorePath(const Sha256& digest, const char* extension) {
    const QString hex = DigestHex(digest);
    return QStringLiteral("chunks/%1/%2.%3").arg(hex.left(2), hex, QLatin1String(extension));
}
} // namespace

QString ChunkPath(const Sha256& digest) {
    return StorePath(digest, "zst");
}

QString ChunkListPath(const Sha256& digest) {
    return StorePath(digest, "list");
}

QString ChunkPatchListPath(const Sha256& digest) {
    return StorePath(digest, "patches");
}

// The folder comes from digest, so patches lie beside the chunk's own file and from tells them
// apart.
QString ChunkPatchPath(const Sha256& digest, const Sha256& from) {
    const QString hex = DigestHex(digest);
    return QStringLiteral("chunks/%1/%2.from-%3.zst").arg(hex.left(2), hex, DigestHex(from));
}

QByteArray FormatDepotAttribute(const ChunkSizes& sizes) {
    return "fastcdc " + QByteArray::number(sizes.minimum) + ' ' +
           QByteArray::number(sizes.average) + ' ' + QByteArray::number(sizes.maximum);
}

// Takes exactly one space between parts: a doubled one makes a fifth, empty part and is refused.
std::optional<ChunkSizes> ParseDepotAttribute(QByteArrayView text) {
    const QList<QByteArray> parts = text.toByteArray().split(' ');
    if (parts.size() != 4 || parts[0] != "fastcdc")
        return std::nullopt;
    std::uint32_t values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts[i + 1].toUInt(&ok);
        // At most 16 MiB a chunk: a larger one would be held whole in memory.
        if (!ok || values[i] == 0 || values[i] > 16u * 1024 * 1024)
            return std::nullopt;
    }
    const ChunkSizes sizes{values[0], values[1], values[2]};
    // Sizes 16384, 65536 and 262144 pass; an average of 60000 is no power of two and is refused.
    // Equal sizes are allowed.
    if (!std::has_single_bit(sizes.average) || sizes.average < 64 ||
        sizes.minimum > sizes.average || sizes.average > sizes.maximum)
        return std::nullopt;
    return sizes;
}

QString DigestHex(const Sha256& digest) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), 32).toHex());
}

std::optional<Sha256> ParseDigestHex(QByteArrayView text) {
    Sha256 digest{};
    // The length is tested first because the digit lookup does not check its index. An absent
    // attribute arrives as empty text and gives nothing.
    if (text.size() != 64 ||
        !ParseHexDigest([text](std::size_t i) { return static_cast<unsigned char>(text[i]); },
                        digest))
        return std::nullopt;
    return digest;
}

} // namespace update
