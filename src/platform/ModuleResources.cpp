/*
 * Serves resources out of the running executable through an archive that is opened on first use
 * and kept until ResetModuleResources drops it. One mutex covers opening, lookup and loading.
 */
#include "platform/ModuleResources.h"

#include "platform/Paths.h"
#include "platform/ResourceArchive.h"

#include <mutex>

namespace platform {

namespace {
std::mutex gModuleMutex;
bool gOpened = false;
std::optional<ResourceArchive> gArchive;
} // namespace

std::optional<QByteArray> LoadModuleResource(ResourceType type, const ResourceKey& key) {
    std::lock_guard lock(gModuleMutex);
    if (!gOpened) {
        gArchive = ResourceArchive::open(ExecutablePath());
        // Set even when opening failed, so later calls return nullopt at once instead of trying
        // again until a reset.
        gOpened = true;
    }
    if (!gArchive)
        return std::nullopt;
    const ResourceEntry* entry = gArchive->find(type, key);
    if (!entry)
        return std::nullopt;
    return gArchive->load(*entry);
}

void ResetModuleResources() {
    std::lock_guard lock(gModuleMutex);
    gOpened = false;
    gArchive.reset();
}

} // namespace platform
