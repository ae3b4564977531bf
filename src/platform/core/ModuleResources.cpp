/*
 * Serves resources from the archive in the launcher's own executable, opened at the first request
 * and then kept. One mutex covers the archive, its flag and the generation count.
 * ResetModuleResources drops the archive, so that the next request opens whatever ExecutablePath
 * then names, and raises the generation.
 */
#include "platform/ModuleResources.h"

#include "platform/Paths.h"
#include "platform/ResourceArchive.h"
#include "platform/ThreadSync.h"

#include <mutex>

namespace platform {

namespace {
platform::Mutex gModuleMutex;
bool gOpened = false;
std::optional<ResourceArchive> gArchive;
std::uint64_t gGeneration = 0;
} // namespace

namespace {
// The caller must hold gModuleMutex. The flag is set even when the open yields no archive, so a
// failed open is not repeated until a reset.
void OpenOnce() {
    if (!gOpened) {
        gArchive = ResourceArchive::Open(ExecutablePath());
        gOpened = true;
    }
}
} // namespace

std::optional<QByteArray> LoadModuleResource(ResourceType type, const ResourceKey& key,
                                             ResourceFailure* failure) {
    std::lock_guard lock(gModuleMutex);
    OpenOnce();
    // The entry is a pointer obtained from the archive, so the lock must last until Load has used
    // it.
    const ResourceEntry* entry = gArchive ? gArchive->Find(type, key) : nullptr;
    if (!entry) {
        if (failure)
            *failure = ResourceFailure::NotFound;
        return std::nullopt;
    }
    auto data = gArchive->Load(*entry);
    if (!data && failure)
        *failure = ResourceFailure::Unreadable;
    return data;
}

std::vector<QString> ModuleResourceNames(ResourceType type) {
    std::lock_guard lock(gModuleMutex);
    OpenOnce();
    std::vector<QString> names;
    if (gArchive)
        for (const ResourceEntry& entry : gArchive->entries())
            if (entry.type == type && !entry.key.isId())
                names.push_back(entry.key.name());
    return names;
}

void ResetModuleResources() {
    std::lock_guard lock(gModuleMutex);
    gOpened = false;
    gArchive.reset();
    ++gGeneration;
}

std::uint64_t ModuleResourcesGeneration() {
    std::lock_guard lock(gModuleMutex);
    return gGeneration;
}

} // namespace platform
