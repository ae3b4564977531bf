/*
 * Keeps one timestamp, a double, as eight little-endian bytes in data.dat. A missing file reads as
 * 0.0, while one that cannot be opened, read or written throws platform::Exception with the
 * system's reason.
 */
#include "update/local/DataFile.h"

#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace update {

QString DataFilePath(const QString& gameExecutable) {
    return platform::LauncherDirectory() +
           platform::ToPosixPath(platform::DirectoryPart(gameExecutable)) +
           QStringLiteral("data.dat");
}

double ReadDataFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return 0.0;
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Exception(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    // Zeroed first, so an empty file also reads as 0.0.
    char buffer[8] = {};
    if (file.read(buffer, sizeof buffer) < 0)
        throw platform::Exception(
            QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    // Starts at the last byte, the highest, and shifts the others in below it: 00 00 00 00 00 00
    // F0 3F gives 0x3FF0000000000000, which is 1.0.
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(buffer[i]);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // A NaN or an infinity is no timestamp: it would turn on quick checks that trust nothing
    // and never let a run record its success.
    return std::isfinite(value) ? value : 0.0;
}

void WriteDataFile(const QString& path, double timestamp) {
    std::uint64_t bits;
    std::memcpy(&bits, &timestamp, sizeof bits);
    char buffer[8];
    for (int i = 0; i < 8; ++i)
        buffer[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    // QSaveFile replaces the old file only in commit, so a failed write leaves the previous
    // timestamp in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(buffer, sizeof buffer) != sizeof buffer ||
        !file.commit())
        throw platform::Exception(
            QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()));
}

} // namespace update
