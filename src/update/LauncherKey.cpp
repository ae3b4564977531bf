/*
 * Loads the launcher's public key from the module's resources and keeps "no key" apart from
 * "damaged key".
 */
#include "update/LauncherKey.h"

#include "platform/ModuleResources.h"
#include "update/RunLog.h"

namespace update {

// Nothing means the resource does not exist. Any other load failure gives an empty array, so a
// caller can still see that a key was meant to be there.
std::optional<QByteArray> LauncherPublicKey() {
    platform::ResourceFailure failure = platform::ResourceFailure::NotFound;
    auto bytes = platform::LoadModuleResource(platform::ResourceType::RawData,
                                              platform::kPublicKeyResourceId, &failure);
    if (bytes)
        return bytes;
    if (failure == platform::ResourceFailure::NotFound)
        return std::nullopt;
    qCWarning(lcUpdate) << "the launcher's public key entry is damaged; updates will be refused";
    return QByteArray();
}

} // namespace update
