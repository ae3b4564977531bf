/*
 * Reads and writes packs of PNG images. The body holds the images one after the other and then a
 * table of 12-byte entries; it is XORed with its own SHA-1 digest, which follows as the last 20
 * bytes. ReadPack undoes the XOR, checks the digest and collects the table; BuildPack produces the
 * same layout.
 */
#include "skin/PngPackFormat.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace skin {

namespace {

constexpr qsizetype kDigestSize = 20;
constexpr qsizetype kEntrySize = 12;

std::int32_t ReadInt32(const char* p) {
    // Least significant byte first, whatever the machine's own order: 2C 01 00 00 reads as 300.
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return static_cast<std::int32_t>(v);
}

void AppendInt32(QByteArray& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// XOR is its own inverse, so this serves both reading and building. key must hold kDigestSize
// bytes.
void XorWithKey(QByteArray& body, const char* key) {
    char* p = body.data();
    for (qsizetype i = 0; i < body.size(); ++i)
        p[i] = static_cast<char>(p[i] ^ key[i % kDigestSize]);
}

std::optional<PackContents> Fail(PackError* error, PackError what) {
    if (error)
        *error = what;
    return std::nullopt;
}

} // namespace

QByteArray Sha1(const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<std::size_t>(data.size()), digest, &length,
                   EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is not available");
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

std::optional<PackContents> ReadPack(const QByteArray& resource, PackError* error) {
    if (resource.size() < kDigestSize)
        return Fail(error, PackError::TooShort);
    PackContents pack;
    const qsizetype n = resource.size() - kDigestSize;
    const QByteArray key = resource.right(kDigestSize);
    pack.body = resource.left(n);
    XorWithKey(pack.body, key.constData());
    // The digest is of the plain body, so it can be compared only after the XOR is undone.
    if (Sha1(pack.body) != key)
        return Fail(error, PackError::DigestMismatch);
    if (n < kEntrySize)
        return Fail(error, PackError::TooShort);

    // Entries are read backwards from the body's end up to the one with offset 0.
    for (qsizetype at = n - kEntrySize; at >= 0; at -= kEntrySize) {
        const char* p = pack.body.constData() + at;
        const TEntry entry{ReadInt32(p), ReadInt32(p + 4), ReadInt32(p + 8)};
        pack.index.push_back(entry);
        // Images of 100 and 50 bytes give a 174-byte body: the entry at 162 has offset 100, the
        // one at 150 has offset 0 and ends the loop.
        if (entry.offset == 0)
            return pack;
    }
    return Fail(error, PackError::NoFirstEntry);
}

QByteArray BuildPack(const std::vector<std::pair<std::int32_t, QByteArray>>& images) {
    QByteArray body;
    QByteArray table;
    for (const auto& [id, png] : images) {
        AppendInt32(table, id);
        AppendInt32(table, 0);
        // The body holds only images so far, so its size is this image's offset, 0 for the first.
        AppendInt32(table, static_cast<std::int32_t>(body.size()));
        body.append(png);
    }
    body.append(table);
    const QByteArray digest = Sha1(body);
    XorWithKey(body, digest.constData());
    return body + digest;
}

} // namespace skin
