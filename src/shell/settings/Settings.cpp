/*
 * Decodes the launcher's settings from a module resource into the global settings object.
 * DataFilePath builds on that object's gameExecutable, so it gives the configured path only once
 * LoadSettings has run.
 */
#include "shell/settings/Settings.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/ModuleResources.h"
#include "platform/Paths.h"
#include "shell/settings/SettingsRecord.h"
#include "update/local/DataFile.h"

namespace shell {

Settings settings;

Settings::Settings(int resourceId, double lastTimestampValue) : lastTimestamp(lastTimestampValue) {
    const auto resource = platform::LoadModuleResource(platform::ResourceType::RawData, resourceId);
    const auto tokens =
        resource ? DecodeSettingsRecord(*resource) : std::optional<SettingsTokens>();
    // A missing resource and a record that does not decode end the same way: a message, then an
    // exception.
    if (!tokens) {
        platform::ShowMessage(QStringLiteral("No settings. Please use Setforge.exe"),
                              QStringLiteral("Error"), platform::MessageIcon::Error);
        throw platform::Exception(QStringLiteral("No resource!"));
    }
    reservedText = tokens->reservedText;
    serverAddress = tokens->serverAddress;
    shortcutName = tokens->shortcutName;
    // Only the exact text "0" means false; "1", "no" and an empty text all set the flag.
    noShortcut = tokens->noShortcut != QLatin1String("0");
    reservedFlag = tokens->reservedFlag != QLatin1String("0");
    gameExecutable = tokens->gameExecutable;
}

QString DataFilePath() {
    return update::DataFilePath(settings.gameExecutable);
}

void LoadSettings() {
    // Built in a local first, so a throwing constructor leaves the global unchanged.
    const Settings loaded(platform::kSettingsResourceId, 0.0);
    settings = loaded;
    // Must follow the assignment, because the path depends on the gameExecutable just loaded.
    settings.lastTimestamp = update::ReadDataFile(DataFilePath());
}

} // namespace shell
