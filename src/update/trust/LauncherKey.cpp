/*
 * Joins the key bytes of two module resources in a fixed order, returning no value when neither
 * exists and an empty array when one is present but fails to load.
 */
#include "update/trust/LauncherKey.h"

#include "platform/ModuleResources.h"
#include "update/core/UpdateLog.h"

namespace update {

std::optional<QByteArray> LauncherPublicKey() {
    std::optional<QByteArray> keys;
    for (const std::int32_t id :
         {platform::kPublicKeyResourceId, platform::kMorePublicKeysResourceId}) {
        platform::ResourceFailure failure = platform::ResourceFailure::NotFound;
        const auto bytes =
            platform::LoadModuleResource(platform::ResourceType::RawData, id, &failure);
        if (bytes) {
            keys = keys.value_or(QByteArray()) + *bytes;
        } else if (failure != platform::ResourceFailure::NotFound) {
            // Key bytes already read are dropped as well, so a bad second entry is not hidden by a
            // good first one.
            qCWarning(lcUpdate) << "the launcher's public key entry" << id
                                << "is damaged; updates will be refused";
            return QByteArray();
        }
    }
    return keys;
}

} // namespace update
