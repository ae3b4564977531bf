/*
 * Recognises a PE program by its content, not its name: "MZ" at the start, then the PE signature
 * at the offset stored at 0x3C.
 */
#include "platform/WindowsProgram.h"

#include "ByteOrder.h"

#include <QFile>

namespace platform {

namespace {
constexpr qint64 kPeOffsetField = 0x3C;
} // namespace

bool IsWindowsProgram(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(kPeOffsetField + 4);
    if (header.size() < kPeOffsetField + 4 || !header.startsWith("MZ"))
        return false;
    const auto offset = detail::ReadLe<std::uint32_t>(header.constData() + kPeOffsetField);
    // At least 64 bytes were read, so size() - 4 is not negative here.
    if (offset > file.size() - 4 || !file.seek(offset))
        return false;
    return file.read(4) == QByteArray("PE\0\0", 4);
}

} // namespace platform
