/*
 * Words the stored runner entry as one line for --show, telling apart a missing entry, a damaged
 * one, an empty runner and a named program.
 */
#include "RunnerOption.h"

#include "platform/ResourceArchive.h"
#include "shell/game/RunnerSetting.h"

namespace setforge {

QString DescribeRunner(const QString& launcher) {
    const auto archive = platform::ResourceArchive::Open(launcher);
    const auto* entry =
        archive ? archive->Find(platform::ResourceType::RawData, platform::kRunnerResourceId)
                : nullptr;
    if (!entry)
        return QStringLiteral("Windows runner: %1 (the default)\n").arg(shell::kDefaultRunner);
    const auto bytes = archive->Load(*entry);
    const auto runner = bytes ? shell::DecodeRunner(*bytes) : std::nullopt;
    if (!runner)
        return QStringLiteral("Windows runner: damaged entry (the launcher uses %1)\n")
            .arg(shell::kDefaultRunner);
    // Empty is not the same as missing: --no-runner stores empty bytes, whereas a launcher without
    // the entry uses the default.
    if (runner->isEmpty())
        return QStringLiteral("Windows runner: none (Windows programs start directly)\n");
    return QStringLiteral("Windows runner: %1\n").arg(*runner);
}

} // namespace setforge
