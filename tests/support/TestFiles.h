#pragma once

#include <cstdint>

#include "CoreTestFiles.h"
#include "platform/ResourceTypes.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace testing_support {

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

} // namespace testing_support
