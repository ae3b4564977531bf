#pragma once

#include "platform/ResourceTypes.h"

#include <QByteArray>
#include <QString>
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

} // namespace testing_support
