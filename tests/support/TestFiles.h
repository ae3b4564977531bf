#pragma once

#include <cstdint>

#include "platform/ResourceTypes.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace testing_support {

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& data);

struct Resource {
    platform::ResourceType type;
    platform::ResourceKey key;
    QByteArray data;
};

// Writes `program` followed by an archive of `resources` to `path`.
void WriteProgram(const QString& path, const QByteArray& program,
                  const std::vector<Resource>& resources);

// The result of running one of the project's command-line tools.
struct ToolRun {
    int code;
    QString out;
    QString err;
};
ToolRun RunTool(const QString& program, const QStringList& args);

// PNG file bytes of an image.
QByteArray PngBytes(const QImage& image);

// A w × h ARGB32 picture of one colour.
QImage Solid(int w, int h, QRgb colour);

// Repeatable pseudo-random bytes: bzip2 cannot shrink them, so a stream of them spans many
// network chunks.
QByteArray Noise(int size, unsigned seed);

// Random bytes from mt19937_64, whose sequence the standard fixes: the same bytes on every
// machine, so cut points and names computed from them can be pinned.
QByteArray SeededBytes(qsizetype size, std::uint64_t seed);

} // namespace testing_support
