#include "platform/ModuleResources.h"

#include "platform/Paths.h"
#include "platform/ResourceArchive.h"

#include <mutex>

namespace platform {

namespace {
std::mutex gModuleMutex;
bool gOpened = false;
std::optional<ResourceArchive> gArchive;
std::uint64_t gGeneration = 0;
} // namespace

std::optional<QByteArray> LoadModuleResource(ResourceType type, const ResourceKey& key,
                                             ResourceFailure* failure) {
    std::lock_guard lock(gModuleMutex);
    if (!gOpened) {
        gArchive = ResourceArchive::Open(ExecutablePath());
        gOpened = true;
    }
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
