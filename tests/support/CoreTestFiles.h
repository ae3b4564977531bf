#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Test files and bytes that need nothing beyond Qt Core (the Windows build has no more).
namespace testing_support {

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& data);

// Repeatable pseudo-random bytes: bzip2 cannot shrink them, so a stream of them spans many
// network chunks.
QByteArray Noise(int size, unsigned seed);

// Random bytes from mt19937_64, whose sequence the standard fixes: the same bytes on every
// machine, so cut points and names computed from them can be pinned.
QByteArray SeededBytes(qsizetype size, std::uint64_t seed);

} // namespace testing_support
