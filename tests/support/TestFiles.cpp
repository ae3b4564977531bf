#include "TestFiles.h"

#include "platform/ResourceArchiveWriter.h"

#include <QFile>

#include <gtest/gtest.h>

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

void WriteProgram(const QString& path, const QByteArray& program,
                  const std::vector<Resource>& resources) {
    platform::ResourceArchiveWriter writer;
    for (const auto& r : resources)
        writer.set(r.type, r.key, r.data);
    WriteAll(path, program + writer.build(static_cast<std::uint64_t>(program.size())));
}

} // namespace testing_support
