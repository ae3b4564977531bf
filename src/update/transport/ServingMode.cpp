/*
 * Reads the serving mode embedded in the module: only the static host value gives true, a missing
 * resource gives false silently, and anything else warns.
 */
#include "update/transport/ServingMode.h"

#include "platform/ModuleResources.h"
#include "update/core/UpdateLog.h"

namespace update {

bool LauncherServesStatically() {
    const auto bytes =
        platform::LoadModuleResource(platform::ResourceType::RawData, platform::kServingResourceId);
    if (!bytes)
        return false;
    if (*bytes == kStaticHostMode)
        return true;
    qCWarning(lcUpdate) << "unknown serving mode" << *bytes << "in the launcher: batches are tried";
    return false;
}

} // namespace update
