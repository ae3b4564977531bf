/*
 * Finds the certificate table of a Windows executable by walking its headers: DOS header, PE
 * signature, COFF header, optional header, then the security directory. Each read is checked for
 * its full length before a field is taken from it, and a mismatch ends the search with nullopt.
 * The file's read position is put back on the way out.
 */
#include "platform/CertificateTable.h"

#include "ByteOrder.h"

namespace platform {

namespace {
constexpr qint64 kPeOffsetField = 0x3C;
constexpr qint64 kCoffHeaderSize = 20;
constexpr int kSecurityDirectory = 4;
constexpr std::uint16_t kPe32 = 0x10b;
constexpr std::uint16_t kPe32Plus = 0x20b;
} // namespace

std::optional<CertificateTable> FindCertificateTable(QFile& file) {
    using detail::ReadLe;
    // Callers keep reading where they were.
    struct PositionKeeper {
        QFile& file;
        // Taken before the first seek; the destructor restores it on the early returns as well.
        const qint64 position = file.pos();
        ~PositionKeeper() { file.seek(position); }
    } keeper{file};
    const qint64 fileSize = file.size();
    if (!file.seek(0))
        return std::nullopt;
    const QByteArray dos = file.read(kPeOffsetField + 4);
    if (dos.size() < kPeOffsetField + 4 || !dos.startsWith("MZ"))
        return std::nullopt;
    // The 32-bit offset is widened to a signed 64-bit value, so it can't turn negative and the
    // sums below don't wrap.
    const qint64 pe = ReadLe<std::uint32_t>(dos.constData() + kPeOffsetField);
    if (pe > fileSize || !file.seek(pe))
        return std::nullopt;
    const QByteArray headers = file.read(4 + kCoffHeaderSize);
    if (headers.size() < 4 + kCoffHeaderSize || !headers.startsWith(QByteArray("PE\0\0", 4)))
        return std::nullopt;
    // The optional header's size sits 16 bytes into the COFF header, which itself follows the
    // 4-byte signature.
    const std::uint16_t optionalSize = ReadLe<std::uint16_t>(headers.constData() + 4 + 16);
    const qint64 optionalAt = pe + 4 + kCoffHeaderSize;
    const QByteArray optional = file.read(optionalSize);
    if (optional.size() != optionalSize || optionalSize < 2)
        return std::nullopt;
    // The data directories follow the optional header's fixed part, whose size depends on
    // whether the program is 32- or 64-bit.
    const std::uint16_t magic = ReadLe<std::uint16_t>(optional.constData());
    // Position of the directory count within the optional header; -1 stands for an unknown magic.
    const qsizetype countAt = magic == kPe32 ? 92 : magic == kPe32Plus ? 108 : -1;
    if (countAt < 0 || optional.size() < countAt + 4)
        return std::nullopt;
    const std::uint32_t count = ReadLe<std::uint32_t>(optional.constData() + countAt);
    // Entries are 8 bytes and start after the 4-byte count: 92 + 4 + 32 = 128 for 32-bit programs,
    // 108 + 4 + 32 = 144 for 64-bit ones.
    const qsizetype entryAt = countAt + 4 + kSecurityDirectory * 8;
    if (count <= kSecurityDirectory || optional.size() < entryAt + 8)
        return std::nullopt;
    // Unlike the other directories, this one holds a file offset, not a virtual address.
    const std::uint64_t offset = ReadLe<std::uint32_t>(optional.constData() + entryAt);
    const std::uint64_t size = ReadLe<std::uint32_t>(optional.constData() + entryAt + 4);
    // The table is accepted only if it ends exactly at the end of the file. Both values came from
    // 32 bits, so their 64-bit sum can't overflow.
    if (size == 0 || offset + size != static_cast<std::uint64_t>(fileSize))
        return std::nullopt;
    // The third value is the file position of the directory entry itself, for example pe + 24 +
    // 128 in a 32-bit program.
    return CertificateTable{offset, size, static_cast<std::uint64_t>(optionalAt + entryAt)};
}

} // namespace platform
