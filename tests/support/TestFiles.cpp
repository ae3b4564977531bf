/*
 * Small helpers that put test programs, pictures and tool runs together; failures inside them are
 * reported through EXPECT, so the calling test carries on with what it gets back.
 */
#include "TestFiles.h"

#include "platform/ResourceArchiveWriter.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace testing_support {

void WriteProgram(const QString& path, const QByteArray& program,
                  const std::vector<Resource>& resources) {
    platform::ResourceArchiveWriter writer;
    for (const auto& r : resources)
        writer.Set(r.type, r.key, r.data);
    // The archive is built for the offset where it will start, which is the program's size.
    WriteAll(path, program + writer.Build(static_cast<std::uint64_t>(program.size())));
}

ToolRun RunTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    // A tool that cannot start or takes over 60 seconds fails the test here, yet a ToolRun is
    // still returned.
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray PngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

QImage Solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace testing_support
