#pragma once

#include "platform/ResourceTypes.h"

#include <QByteArray>

#include <optional>

namespace platform {

// Loads a resource from the archive appended to the running executable. Nothing when the
// executable has no archive, the archive is damaged or the resource is missing.
std::optional<QByteArray> LoadModuleResource(ResourceType type, const ResourceKey& key);

// Forgets the cached archive (after the executable path changed in a test).
void ResetModuleResources();

} // namespace platform
