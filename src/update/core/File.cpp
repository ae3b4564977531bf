/*
 * Builds file entries and supplies the hash conversions and path order they need. Hash text
 * becomes sixteen bytes in the constructor or in ParseHash, and HashToHex turns such bytes back
 * into lowercase hex. CompareFilePaths looks at the path alone, so entries that differ only in
 * size or hash count as equal.
 */
#include "update/core/File.h"

#include "platform/Assert.h"
#include "platform/Exception.h"
#include "update/core/HexDigest.h"
#include "update/core/PathCollator.h"

namespace update {

namespace {

// True when the first 32 characters are hexadecimal digits and fill `hash`.
bool DecodeHash(const QString& text, Md5& hash) {
    return text.size() >= 32 &&
           ParseHexDigest([&text](std::size_t i) { return text[qsizetype(i)].unicode(); }, hash);
}

} // namespace

File::File(bool criticalValue, bool onceValue, QString pathValue, const QString& hashText,
           std::int64_t sizeValue, double timestampValue)
    : critical(criticalValue), once(onceValue), path(std::move(pathValue)), size(sizeValue),
      timestamp(timestampValue) {
    LAUNCHER_ASSERT(hashText.size() >= 32, "Units\\file_utils", 19);
    for (int i = 0; i < 16; ++i) {
        const char16_t hi = QChar::toLower(hashText[2 * i].unicode());
        const char16_t lo = QChar::toLower(hashText[2 * i + 1].unicode());
        LAUNCHER_ASSERT((lo >= '0' && lo <= '9') || (lo >= 'a' && lo <= 'f'), "Units\\file_utils",
                        20);
        LAUNCHER_ASSERT((hi >= '0' && hi <= '9') || (hi >= 'a' && hi <= 'f'), "Units\\file_utils",
                        21);
        // The high digit comes first: "3f" gives 16 * 3 + 15 = 63.
        hash[i] = static_cast<std::uint8_t>(16 * HexDigit(hi) + HexDigit(lo));
    }
}

bool File::isTerminator() const {
    return !critical && !once && path.isEmpty() && size == 0 && hash == Md5{} && timestamp == 0.0 &&
           rawSize == -1 && !executable && !sha256;
}

void ParseHash(File& file, const QString& text) {
    Md5 hash;
    // DecodeHash also takes longer text, so the exact length is tested here; a throw leaves `file`
    // as it was.
    if (text.size() != 32 || !DecodeHash(text, hash))
        throw platform::Exception(QStringLiteral("Invalid hash: ") + text);
    file.hash = hash;
}

bool CompareFilePaths(const File& a, const File& b) {
    // An empty path sorts before the others and two empty ones are equal, so the order stays
    // strict.
    if (a.path.isEmpty() || b.path.isEmpty())
        return a.path.isEmpty() && !b.path.isEmpty();
    return PathCollator::forThisThread().compare(a.path, b.path) < 0;
}

QString HashToHex(const Md5& hash) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(hash.data()), hash.size()).toHex());
}

} // namespace update
