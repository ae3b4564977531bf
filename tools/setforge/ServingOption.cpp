/*
 * Words the stored serving entry as one line for --show; a missing entry means batches.
 */
#include "ServingOption.h"

#include "platform/ResourceArchive.h"
#include "update/transport/ServingMode.h"

namespace setforge {

QString DescribeServing(const QString& launcher) {
    const auto archive = platform::ResourceArchive::Open(launcher);
    const auto* entry =
        archive ? archive->Find(platform::ResourceType::RawData, platform::kServingResourceId)
                : nullptr;
    if (!entry)
        return QStringLiteral("Static host: no (small files in batches through download.php)\n");
    const auto bytes = archive->Load(*entry);
    // Only an exact match counts as a static host; a failed load or other bytes end in the
    // "unknown entry" line.
    if (bytes && *bytes == update::kStaticHostMode)
        return QStringLiteral("Static host: yes (every file by a GET of its own, no POST)\n");
    return QStringLiteral("Static host: unknown entry (the launcher tries batches)\n");
}

} // namespace setforge
