/*
 * Reads and writes whole files for tests, reporting failures to open or to write through gtest,
 * and fills byte arrays from a seed so that equal arguments give equal bytes.
 */
#include "CoreTestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace testing_support {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray Noise(int size, unsigned seed) {
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) {
        // Unsigned arithmetic wraps modulo 2^32. Seed 1 becomes 1103527590, whose top byte, 65, is
        // the first output.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

QByteArray SeededBytes(qsizetype size, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(engine() & 0xFF);
    return bytes;
}

} // namespace testing_support
