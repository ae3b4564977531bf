#pragma once

#include "platform/ResourceTypes.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Why a resource could not be loaded.
enum class ResourceFailure { NotFound, Unreadable };

// Loads a resource from the archive appended to the running executable. Nothing when the
// executable has no archive, the archive is damaged or the resource is missing (NotFound), or
// when the resource's bytes are damaged (Unreadable).
std::optional<QByteArray> LoadModuleResource(ResourceType type, const ResourceKey& key,
                                             ResourceFailure* failure = nullptr);

// The names of the running executable's resources of `type` (named ones only), in the archive's
// order; none without an archive.
std::vector<QString> ModuleResourceNames(ResourceType type);

// Forgets the cached archive (after the executable path changed in a test).
void ResetModuleResources();

// Counts the resets above: what is decoded from a resource is valid while this stays the same.
std::uint64_t ModuleResourcesGeneration();

} // namespace platform
